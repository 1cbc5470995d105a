// The mode a command line asks for: the help, the version, the batch, the list mode, or a single
// run. The page has only the single run and calls it itself.
#include <span>
#include <string>
#include <vector>

#include "console/banner.h"
#include "console/error_report.h"
#include "console/options.h"
#include "files/names.h"
#include "report/exit_status.h"
#include "run/batch.h"
#include "run/list_mode.h"
#include "run/run.h"

namespace romcarve {

namespace {

void PrintHelp(Console& console) {
  PrintBanner(console);
  PrintUsage(console);
  PrintListUsage(console);
  console.PrintLine("Options, wherever they stand before --:");
  for (const std::string& line : OptionLines()) console.PrintLine(line);
  // The usage text above keeps its convention's words; these say what is really kept.
  console.PrintLine("An existing target is replaced, but not a program, an archive or a read-only");
  console.PrintLine(
      "file (--force replaces the first two); --no-clobber keeps every existing one.");
  // The layout rule: a source's place comes from its PATH as given, never its position.
  console.PrintLine("A source's images go to OUTDIR/PATH/its path below PATH, without the PATH's");
  console.PrintLine("leading / and its .. parts: --batch out coll fw.zip, in any order, writes");
  console.PrintLine("out/coll/a/UPD.EXE/FIRMWARE.BIN and out/fw.zip/UPD.EXE/FIRMWARE.BIN.");
}

}  // namespace

int Run(std::span<const std::string> arguments, Console& console, Os& os) {
  const ParsedOptions parsed = ParseOptions(arguments);
  const Options& options = parsed.options;
  int status = 0;
  const bool help = options.help || options.operands == std::vector<std::string>{"/?"};
  // CR LF is the single run's convention alone.
  const bool single_run =
      parsed.problem.empty() && !help && !options.version && !options.batch && !options.list;
  if (!single_run) console.EndLinesInLf();
  if (!parsed.problem.empty()) {
    // Nothing is opened for a command line that cannot be what was meant.
    console.Diagnostic("romcarve: " + Visible(parsed.problem));
    console.Diagnostic(
        "usage: romcarve [--force | --no-clobber] <exefile> <epromfile>; romcarve --help shows "
        "every option");
    status = exit_status::kUsage;
  } else if (help) {
    PrintHelp(console);
  } else if (options.version) {
    console.PrintLine("romcarve " ROMCARVE_VERSION);
  } else if (options.batch) {
    status = RunBatch(options, console, os);
  } else if (options.list) {
    status = RunList(options, console, os);
  } else {
    const ExtractionRun run = RunExtraction(options, console, os);
    status = run.status;
    if (run.found_nothing_in) PrintArchiveHint(console, os, *run.found_nothing_in);
  }
  console.Restore();
  return status;
}

}  // namespace romcarve

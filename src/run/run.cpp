#include "run/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <string>

#include "console/banner.h"
#include "console/credits.h"
#include "console/error_report.h"
#include "console/options.h"
#include "files/names.h"
#include "files/source_file.h"
#include "generic/generic_search.h"
#include "generic/image_writer.h"
#include "run/batch.h"
#include "run/exit_status.h"
#include "run/list_mode.h"
#include "scan/scan_window.h"
#include "specific/benq_extraction.h"
#include "specific/outcome_report.h"
#include "specific/piece_saver.h"
#include "specific/specific_search.h"

namespace romcarve {

namespace {

// Passes everything on, and keeps the events in the run's outcome.
class Recorder final : public Reporter {
 public:
  Recorder(Reporter& next, Outcome& outcome) : next_(next), outcome_(outcome) {}
  void SetColor(int colour) override { next_.SetColor(colour); }
  void PrintLine(std::string_view text) override { next_.PrintLine(text); }
  void PieceSaved(const ImageInfo& piece) override {
    ++outcome_.pieces_saved;
    next_.PieceSaved(piece);
  }
  void ChainExtracted(const ChainReport& chain) override {
    outcome_.chain = chain;
    next_.ChainExtracted(chain);
  }

 private:
  Reporter& next_;
  Outcome& outcome_;
};

}  // namespace

Outcome Extract(Reporter& reporter, Os& os, const SplitNames& names, ImageSink& sink) {
  SourceFile source(os, names.source.typed);
  return Extract(reporter, source, names, sink);
}

Outcome Extract(Reporter& reporter, SourceFile& source, const SplitNames& names, ImageSink& sink) {
  const std::int64_t length = source.FileLength();
  Outcome outcome;
  Recorder recorder(reporter, outcome);
  recorder.PrintLine("Reading " + names.source.shown);

  // One read of the source serves both searches: the specific-type pass is planned on the way.
  GenericPass generic(source, length / kGenericWindowStep, length % kGenericWindowStep);
  SpecificPlanner specific(source);
  WindowPass* const passes[] = {&generic, &specific};
  RunPasses(source, passes);

  outcome.signature_hits = generic.result().signature_hits;
  if (const auto& found = generic.result().found) {
    ReportWorkingSequence(recorder, *found);
    outcome.end = RunEnd::kGenericImage;
    WriteImage(recorder, source, sink, names.target, *found);
    return outcome;
  }

  const SpecificScanResult scan =
      ScanSpecificTypes(recorder, names.source.shown, names.target, std::move(specific).TakePlan(),
                        [&](const Piece& piece) { SavePiece(recorder, source, sink, piece); });
  switch (scan.end) {
    case SpecificEnd::kTooManyPieces:
      recorder.PrintLine(
          "This file appears to contain too many pieces of firmware. Maximum number of possible "
          "saves is 10. Please consider getting a whole new and better firmware file!");
      outcome.end = RunEnd::kTooManyPieces;
      outcome.names_ran_out_at = scan.last_name.shown;
      return outcome;
    case SpecificEnd::kGroupHeader:
      ExtractBenqStyle(recorder, source, sink, scan.benq_name, scan.benq_header);
      outcome.end = RunEnd::kBenqChain;
      return outcome;
    case SpecificEnd::kAllWindows:
      break;
  }
  outcome.end = RunEnd::kOutcomeReport;
  ReportOutcome(recorder, outcome.pieces_saved, outcome.signature_hits, names.source.shown);
  return outcome;
}

namespace {

// A glob of updaters makes one target of all the names after the source's, by convention: say
// so when one of them is a file of its own, since the person likely meant each of them.
void PrintJoinedTargetHint(Console& console, Os& os, std::span<const std::string> operands,
                           const SplitNames& names) {
  // The names after the source's: leading blank arguments make no name.
  const auto source = std::find_if(operands.begin(), operands.end(), [](const std::string& name) {
    return name.find_first_not_of(' ') != std::string::npos;
  });
  if (source == operands.end() || operands.end() - source <= 2 || names.target.typed.empty()) {
    return;
  }
  struct stat info {};
  const bool names_a_file = std::any_of(source + 1, operands.end(), [&](const auto& name) {
    return os.Stat(name, info) == 0 && S_ISREG(info.st_mode);
  });
  if (!names_a_file) return;
  console.Diagnostic("romcarve: " + std::to_string(operands.end() - source) +
                     " names given: the first is the source and the others, joined by blanks, "
                     "one target: \"" +
                     Visible(names.target.typed) +
                     "\"; romcarve --batch OUTDIR PATH... carves several updaters");
}

int RunArmed(Console& console, Os& os, const CommandLine& line, TargetPolicy targets,
             std::span<const std::string> operands) {
  PrintBanner(console);
  Outcome outcome;
  SplitNames names;
  const auto failure = CatchFailure([&] {
    FileSink files(os, targets);
    ConsoleReporter reporter(console);
    names = SplitCommandLine(line);
    outcome = Extract(reporter, os, names, files);
  });
  PrintJoinedTargetHint(console, os, operands, names);
  if (!failure) {
    PrintHints(console, outcome);
    const int status = ExitStatus(outcome);
    if (status == exit_status::kNothingExtracted) PrintArchiveHint(console, os, names.source);
    return status;
  }
  const int status = ReportFailure(console, *failure);
  if (line.first_argument_end == std::string::npos && line.text.find(' ') != std::string::npos) {
    console.Diagnostic(
        "romcarve: a single argument is split at its first blank: give the target as a second "
        "argument, or quote the source and add a target");
  }
  return status;
}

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
}

}  // namespace

int Run(std::span<const std::string> arguments, Console& console, Os& os) {
  const ParsedOptions parsed = ParseOptions(arguments);
  const Options& options = parsed.options;
  int status = 0;
  if (!parsed.problem.empty()) {
    // Nothing is opened for a command line that cannot be what was meant.
    console.Diagnostic("romcarve: " + Visible(parsed.problem));
    console.Diagnostic(
        "usage: romcarve [--force | --no-clobber] <exefile> <epromfile>; romcarve --help shows "
        "every option");
    status = exit_status::kUsage;
  } else if (options.help || options.operands == std::vector<std::string>{"/?"}) {
    PrintHelp(console);
  } else if (options.version) {
    console.PrintLine("romcarve " ROMCARVE_VERSION);
  } else if (options.batch) {
    status = RunBatch(options, console, os);
  } else if (options.list) {
    status = RunList(options, console, os);
  } else if (const CommandLine line = MakeCommandLine(options.operands); IsCreditsRequest(line)) {
    ShowCredits(console);
  } else {
    status = RunArmed(console, os, line, options.targets, options.operands);
  }
  console.Restore();
  return status;
}

}  // namespace romcarve

/*
 * Chooses what a run does from its arguments and turns the way it ended into an exit status. Run
 * picks help, list mode, version, credits or extraction; RunArmed puts the banner first and maps
 * exceptions to statuses; Extract looks for a generic image and tries the specific types only when
 * there is none. Extract lets exceptions through, so its caller has to catch them.
 */
#include "console/run.h"

#include <exception>
#include <new>
#include <string>

#include "console/banner.h"
#include "console/command_line.h"
#include "console/credits.h"
#include "console/error_report.h"
#include "console/exit_status.h"
#include "console/list_mode.h"
#include "files/source_file.h"
#include "files/target_file.h"
#include "generic/generic_search.h"
#include "generic/image_writer.h"
#include "specific/benq_extraction.h"
#include "specific/outcome_report.h"
#include "specific/specific_search.h"

namespace romcarve {

Outcome Extract(Console& console, Os& os, const SplitNames& names, ImageSink& sink) {
  SourceFile source(os, names.source.typed);
  const std::int64_t length = source.FileLength();
  console.PrintLine("Reading " + names.source.shown);

  Outcome outcome;
  const GenericSearchResult generic =
      FindGenericImage(source, length / kGenericWindowStep, length % kGenericWindowStep);
  outcome.signature_hits = generic.signature_hits;
  if (generic.found) {
    console.PrintLine("A working sequence with size of" + NumberText(generic.found->size) +
                      " B has been found.");
    outcome.end = RunEnd::kGenericImage;
    outcome.exit_status = WriteImage(console, source, sink, names.target, *generic.found);
    return outcome;
  }

  console.PrintLine("No generic firmware for new CD writer by Lite-ON found.");
  console.PrintLine("Now trying to search for some specific supported types.");
  console.PrintLine("Reading " + names.source.shown);
  // Each piece is saved from within the scan through the callback, so pieces may already be
  // written when the scan ends with too many. The plan comes from the generic search, which
  // therefore has to run first.
  const SpecificScanResult specific = ScanSpecificTypes(
      source, names.target, [&](const Piece& piece) { SavePiece(console, source, sink, piece); },
      generic.specific_plan);
  outcome.pieces_saved = specific.pieces_saved;
  switch (specific.end) {
    case SpecificEnd::kTooManyPieces:
      console.PrintLine(
          "This file appears to contain too many pieces of firmware. Maximum number of possible "
          "saves is 10. Please consider getting a whole new and better firmware file!");
      outcome.end = RunEnd::kTooManyPieces;
      outcome.exit_status = exit_status::kExtractedWithWarning;
      return outcome;
    case SpecificEnd::kGroupHeader: {
      const BenqResult benq =
          ExtractBenqStyle(console, source, sink, specific.benq_name, specific.benq_header);
      outcome.end = RunEnd::kBenqChain;
      outcome.chain_groups = benq.groups;
      outcome.exit_status = benq.exit_status;
      return outcome;
    }
    case SpecificEnd::kAllWindows:
      // Only this end goes on to ReportOutcome; the other two return with their own status.
      break;
  }
  outcome.end = RunEnd::kOutcomeReport;
  outcome.exit_status =
      ReportOutcome(console, specific.pieces_saved, generic.signature_hits, names.source.shown);
  return outcome;
}

namespace {

int RunArmed(Console& console, Os& os, const CommandLine& line) {
  PrintBanner(console);
  try {
    // The sink lives inside the try block, so it is destroyed before a handler prints.
    // SplitCommandLine runs here too, which turns a missing second name into a reported error.
    FileSink files(os);
    return Extract(console, os, SplitCommandLine(line), files).exit_status;
  } catch (const RunError& error) {
    return ReportErrorAndUsage(console, error);
  } catch (const std::bad_alloc&) {
    // This handler has to precede the one for std::exception, the base class, which would
    // otherwise take the exception.
    return ReportErrorAndUsage(
        console, RunError(ErrorNumber::kOutOfMemory, "", "a working buffer cannot be allocated"));
  } catch (const InternalError&) {
    return exit_status::kInternalError;
  } catch (const std::exception& error) {
    // A guard of our own that should never fire: say so rather than abort with a target open.
    console.Diagnostic(std::string("romcarve: internal error: ") + error.what());
    return exit_status::kInternalError;
  }
}

}  // namespace

int Run(std::span<const std::string> arguments, Console& console, Os& os) {
  int status = 0;
  // Empty unless there is exactly one argument, so "--help" with a file name beside it is not a
  // help request here.
  const std::string only = arguments.size() == 1 ? arguments[0] : std::string();
  const std::string first = arguments.empty() ? std::string() : arguments[0];
  if (only == "--help" || only == "-h" || only == "/?") {
    PrintBanner(console);
    PrintUsage(console);
    PrintListUsage(console);
  } else if (first == "--list") {
    // "--json" counts only directly after "--list"; then two words are cut off before RunList,
    // otherwise one.
    const bool json = arguments.size() > 1 && arguments[1] == "--json";
    status = RunList(arguments.subspan(json ? 2 : 1), json, console, os);
  } else if (only == "--version") {
    console.PrintLine("romcarve " ROMCARVE_VERSION);
  } else if (const CommandLine line = MakeCommandLine(arguments); IsCreditsRequest(line)) {
    ShowCredits(console);
  } else {
    status = RunArmed(console, os, line);
  }
  // No branch returns early, so a colour set by one of them is reset here.
  console.Restore();
  return status;
}

}  // namespace romcarve

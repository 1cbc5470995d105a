#include "run/run.h"

#include <string>

#include "console/banner.h"
#include "console/credits.h"
#include "console/error_report.h"
#include "files/source_file.h"
#include "generic/generic_search.h"
#include "generic/image_writer.h"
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

int RunArmed(Console& console, Os& os, const CommandLine& line) {
  PrintBanner(console);
  int status = 0;
  const auto failure = CatchFailure([&] {
    FileSink files(os);
    ConsoleReporter reporter(console);
    status = ExitStatus(Extract(reporter, os, SplitCommandLine(line), files));
  });
  return failure ? ReportFailure(console, *failure) : status;
}

}  // namespace

int Run(std::span<const std::string> arguments, Console& console, Os& os) {
  int status = 0;
  const std::string only = arguments.size() == 1 ? arguments[0] : std::string();
  const std::string first = arguments.empty() ? std::string() : arguments[0];
  if (only == "--help" || only == "-h" || only == "/?") {
    PrintBanner(console);
    PrintUsage(console);
    PrintListUsage(console);
  } else if (first == "--list") {
    const bool json = arguments.size() > 1 && arguments[1] == "--json";
    status = RunList(arguments.subspan(json ? 2 : 1), json, console, os);
  } else if (only == "--version") {
    console.PrintLine("romcarve " ROMCARVE_VERSION);
  } else if (const CommandLine line = MakeCommandLine(arguments); IsCreditsRequest(line)) {
    ShowCredits(console);
  } else {
    status = RunArmed(console, os, line);
  }
  console.Restore();
  return status;
}

}  // namespace romcarve

#include "run/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "console/banner.h"
#include "console/command_line.h"
#include "console/credits.h"
#include "console/options.h"
#include "files/names.h"
#include "files/source_file.h"
#include "generic/generic_search.h"
#include "print/classic_transcript.h"
#include "print/diagnostics.h"
#include "report/exit_status.h"
#include "run/catch_failure.h"
#include "scan/scan_window.h"
#include "specific/benq_extraction.h"
#include "specific/piece_saver.h"
#include "specific/specific_search.h"

namespace romcarve {

Outcome Extract(SourceFile& source, const std::string& shown, const FileName& target,
                EventSink& events, ImageSink& images) {
  const std::int64_t length = source.FileLength();
  Outcome outcome;
  events.SourceBegun(shown);

  // One read of the source serves both searches: the specific-type pass is planned on the way.
  GenericPass generic(source, length / kGenericWindowStep, length % kGenericWindowStep, &events);
  SpecificPlanner specific(source, &events);
  WindowPass* const passes[] = {&generic, &specific};
  // Both passes must be finished here, since result() and TakePlan() below read what they
  // gathered.
  RunPasses(source, passes);

  outcome.signature_hits = generic.result().signature_hits;
  if (const auto& found = generic.result().found) {
    events.GenericImageFound(found->size);
    outcome.end = RunEnd::kGenericImage;
    WriteImage(events, source, images, {ImageKind::kGeneric, found->form, found->start, target},
               found->size);
    events.SearchEnded(outcome);
    return outcome;
  }

  const SpecificScanResult scan = ScanSpecificTypes(
      events, shown, target, std::move(specific).TakePlan(), [&](const Piece& piece) {
        SavePiece(events, source, images, piece);
        // Counted after SavePiece returns, so a piece whose saving throws is not included.
        ++outcome.pieces_saved;
      });
  switch (scan.end) {
    case SpecificEnd::kTooManyPieces:
      outcome.end = RunEnd::kTooManyPieces;
      outcome.names_ran_out_at = scan.last_name.shown;
      break;
    case SpecificEnd::kGroupHeader:
      outcome.end = RunEnd::kBenqChain;
      // Pieces the scan has already saved stay counted, but for this end ExitStatus looks at the
      // chain alone.
      outcome.chain = ExtractBenqStyle(events, source, images, scan.benq_name, scan.benq_header);
      break;
    case SpecificEnd::kAllWindows:
      outcome.end = RunEnd::kOutcomeReport;
      break;
  }
  events.SearchEnded(outcome);
  return outcome;
}

namespace {

// How many names a glob of updaters gave when, past the source's, they join into one target and
// one of them is a file of its own; 0 otherwise. Looked at before the run, since the target it
// writes is no file the person meant.
std::ptrdiff_t JoinedFileNames(Os& os, std::span<const std::string> operands) {
  // Leading blank arguments make no name.
  const auto source = std::find_if(operands.begin(), operands.end(), [](const std::string& name) {
    return name.find_first_not_of(' ') != std::string::npos;
  });
  // Two names are the ordinary source and target. Three, such as a.exe b.exe c.exe, go on to the
  // check and give 3 if b.exe or c.exe is a regular file; blank operands alone leave source at the
  // end and give 0.
  if (operands.end() - source <= 2) return 0;
  struct stat info {};
  const bool names_a_file = std::any_of(source + 1, operands.end(), [&](const auto& name) {
    return os.Stat(name, info) == 0 && S_ISREG(info.st_mode);
  });
  return names_a_file ? operands.end() - source : 0;
}

// One target of all the names after the source's is a convention: say so, since the person likely
// meant each of them.
void PrintJoinedTargetHint(Console& console, std::ptrdiff_t names_given, const SplitNames& names) {
  if (names_given == 0 || names.target.typed.empty()) return;
  console.Diagnostic("romcarve: " + std::to_string(names_given) +
                     " names given: the first is the source and the others, joined by blanks, "
                     "one target: \"" +
                     Visible(names.target.typed) +
                     "\"; romcarve --batch OUTDIR PATH... carves several updaters");
}

ExtractionRun RunArmed(Console& console, Os& os, const CommandLine& line, TargetPolicy targets,
                       std::span<const std::string> operands, EventSink* listener) {
  PrintBanner(console);
  const std::ptrdiff_t joined_file_names = JoinedFileNames(os, operands);
  Outcome outcome;
  SplitNames names;
  const auto failure = CatchFailure([&] {
    FileSink files(os, targets);
    ClassicTranscript transcript(console);
    EventTee events(transcript, listener);
    names = SplitCommandLine(line);
    SourceFile source(os, names.source.typed);
    outcome = Extract(source, names.source.shown, names.target, events, files);
  });
  PrintJoinedTargetHint(console, joined_file_names, names);
  if (!failure) {
    PrintHints(console, outcome);
    const int status = ExitStatus(outcome);
    if (status == exit_status::kNothingExtracted) return {status, names.source, std::nullopt};
    return {status, std::nullopt, std::nullopt};
  }
  const int status = ReportFailure(console, *failure);
  if (line.first_argument_end == std::string::npos && line.text.find(' ') != std::string::npos) {
    console.Diagnostic(
        "romcarve: a single argument is split at its first blank: give the target as a second "
        "argument, or quote the source and add a target");
  }
  return {status, std::nullopt, failure};
}

}  // namespace

ExtractionRun RunExtraction(const Options& options, Console& console, Os& os, EventSink* listener) {
  const CommandLine line = MakeCommandLine(options.operands);
  // Asked before RunArmed, so that no source is opened for it; the default result carries status
  // 0.
  if (IsCreditsRequest(line)) {
    ShowCredits(console);
    return {};
  }
  return RunArmed(console, os, line, options.targets, options.operands, listener);
}

void WalkChainImage(SourceFile& source, std::int64_t image_start,
                    const std::function<void(std::span<const std::uint8_t>)>& block) {
  WalkBenqChain(source, image_start - kGroupHeaderLength, block);
}

}  // namespace romcarve

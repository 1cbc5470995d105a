/*
 * Maps the way a run ended to the number the process returns. For an entry, a failure takes
 * precedence over the outcome stored beside it.
 */
#include "report/exit_status.h"

#include "report/entry.h"

namespace romcarve {

int ExitStatus(const Outcome& outcome) {
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return exit_status::kExtracted;
    case RunEnd::kTooManyPieces:
      return exit_status::kExtractedWithWarning;
    case RunEnd::kBenqChain:
      // A missing chain report counts as not credible and gives the warning.
      return outcome.chain && outcome.chain->credible ? exit_status::kExtracted
                                                      : exit_status::kExtractedWithWarning;
    case RunEnd::kOutcomeReport:
      break;
  }
  // One saved piece is enough for kExtracted; signature hits alone are not.
  return outcome.pieces_saved > 0 ? exit_status::kExtracted : exit_status::kNothingExtracted;
}

int ExitStatus(const Failure& failure) {
  // The error number is itself the exit status, unchanged.
  return failure.error ? static_cast<int>(failure.error->number()) : exit_status::kInternalError;
}

int StatusOf(const SourceEntry& entry) {
  return entry.failure ? ExitStatus(*entry.failure) : ExitStatus(entry.outcome);
}

}  // namespace romcarve

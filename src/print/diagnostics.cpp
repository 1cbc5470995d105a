/*
 * Tells the user, beside a run's normal output, what its end leaves unsaid: a hint after an
 * outcome, or the report of a failure together with the exit status to return.
 */
#include "print/diagnostics.h"

#include "console/error_report.h"
#include "files/names.h"
#include "report/exit_status.h"

namespace romcarve {

void PrintHints(Console& console, const Outcome& outcome) {
  // Ten names are there unless the name given already ends in a digit.
  if (outcome.end == RunEnd::kTooManyPieces && outcome.pieces_saved < 10) {
    console.Diagnostic("romcarve: the numbered names ran out at " +
                       Visible(outcome.names_ran_out_at) +
                       ": a target name whose last character is no digit allows ten pieces");
  }
}

int ReportFailure(Console& console, const Failure& failure) {
  // An error number wins: a diagnostic in the same failure is then not printed.
  if (failure.error) return ReportErrorAndUsage(console, *failure.error);
  if (!failure.diagnostic.empty()) console.Diagnostic(Visible(failure.diagnostic));
  return ExitStatus(failure);
}

}  // namespace romcarve

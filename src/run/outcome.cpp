/*
 * Turns the way a search ended, or what it threw, into an exit status and lines on standard error.
 * CatchFailure runs the work and sorts exceptions into a Failure; without one, the Outcome goes
 * through PrintHints and ExitStatus, otherwise the Failure goes to ReportFailure. An interruption
 * is thrown on instead.
 */
#include "run/outcome.h"

#include <exception>
#include <new>

#include "console/error_report.h"
#include "files/interrupt.h"
#include "files/names.h"
#include "run/exit_status.h"

namespace romcarve {

int ExitStatus(const Outcome& outcome) {
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return exit_status::kExtracted;
    case RunEnd::kTooManyPieces:
      return exit_status::kExtractedWithWarning;
    case RunEnd::kBenqChain:
      // A chain that is missing or not credible still counts as extracted, but with the warning
      // status.
      return outcome.chain && outcome.chain->credible ? exit_status::kExtracted
                                                      : exit_status::kExtractedWithWarning;
    case RunEnd::kOutcomeReport:
      break;
  }
  // The one end judged by count: with pieces_saved 0 nothing was extracted, with 1 or more
  // something was.
  return outcome.pieces_saved > 0 ? exit_status::kExtracted : exit_status::kNothingExtracted;
}

void PrintHints(Console& console, const Outcome& outcome) {
  // Ten names are there unless the name given already ends in a digit.
  if (outcome.end == RunEnd::kTooManyPieces && outcome.pieces_saved < 10) {
    console.Diagnostic("romcarve: the numbered names ran out at " +
                       Visible(outcome.names_ran_out_at) +
                       ": a target name whose last character is no digit allows ten pieces");
  }
}

std::optional<Failure> CatchFailure(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const SharedError& error) {
    // Only this handler sets shared; the RunError one below leaves it false.
    return Failure{error, {}, true};
  } catch (const RunError& error) {
    return Failure{error, {}};
  } catch (const std::bad_alloc&) {
    return Failure{RunError(ErrorNumber::kOutOfMemory, "", "a working buffer cannot be allocated"),
                   {}};
  } catch (const InternalError&) {
    // Neither number nor text: ReportFailure then prints nothing and returns kInternalError.
    return Failure{};
  } catch (const Interrupted&) {
    throw;  // for the batch, which stops between its sources
  } catch (const std::exception& error) {
    // A guard of our own that should never fire: say so rather than abort with a target open.
    return Failure{std::nullopt, std::string("romcarve: internal error: ") + error.what()};
  }
}

int ExitStatus(const Failure& failure) {
  return failure.error ? static_cast<int>(failure.error->number()) : exit_status::kInternalError;
}

int ReportFailure(Console& console, const Failure& failure) {
  if (failure.error) return ReportErrorAndUsage(console, *failure.error);
  if (!failure.diagnostic.empty()) console.Diagnostic(Visible(failure.diagnostic));
  return ExitStatus(failure);
}

}  // namespace romcarve

#pragma once

#include "console/console.h"
#include "report/entry.h"

namespace romcarve {

// On standard error, the way on from an end that a user would not guess.
void PrintHints(Console& console, const Outcome& outcome);

// The error report for an error number, or the diagnostic of a guard. Returns the exit status.
[[nodiscard]] int ReportFailure(Console& console, const Failure& failure);

}  // namespace romcarve

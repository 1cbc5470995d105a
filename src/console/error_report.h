#pragma once

#include "console/console.h"
#include "files/error.h"

namespace romcarve {

// The three usage lines and the credits hint; leaves the console in light grey.
void PrintUsage(Console& console);

// The error line, the usage and, on standard error, what went wrong in today's words. Returns the
// exit status: the error number.
[[nodiscard]] int ReportErrorAndUsage(Console& console, const RunError& error);

// When a write to standard output failed: a line on standard error, and the exit status, error
// 61 for a full disk and 57 otherwise. 0 while every write arrived.
[[nodiscard]] int ReportLostOutput(Console& console);

}  // namespace romcarve

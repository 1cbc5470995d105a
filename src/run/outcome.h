#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "console/console.h"
#include "files/error.h"
#include "report/events.h"

namespace romcarve {

[[nodiscard]] int ExitStatus(const Outcome& outcome);

// On standard error, the way on from an end that a user would not guess.
void PrintHints(Console& console, const Outcome& outcome);

// What stopped a run before its end: an error number for the error report, or else an internal
// guard, with a line for standard error when the guard printed none of its own.
struct Failure {
  std::optional<RunError> error;
  std::string diagnostic;
  bool shared = false;  // raised as a SharedError
};

// Runs `body`; whatever it raises that can stop a run comes back as a Failure.
[[nodiscard]] std::optional<Failure> CatchFailure(const std::function<void()>& body);

[[nodiscard]] int ExitStatus(const Failure& failure);

// The error report for an error number, or the diagnostic of a guard. Returns the exit status.
[[nodiscard]] int ReportFailure(Console& console, const Failure& failure);

}  // namespace romcarve

#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "report/entry.h"

namespace romcarve {

// On standard error, the way on from an end that a user would not guess.
void PrintHints(Console& console, const Outcome& outcome);

// A name as a shell takes it back: in $'...' with Visible's escapes when it holds a control
// character, which must not reach the terminal.
[[nodiscard]] std::string ShellQuoted(const std::string& name);

// The commands that unpack an archive whose members need its password, which only a person can
// give. `archive` is a name as ShellQuoted gives it, or a placeholder.
[[nodiscard]] std::string UnpackByHandText(std::string_view archive);

// For a batch that found none of its PATHs while OUTDIR holds updaters: the names were likely
// swapped. Names the command meant when there is one PATH.
void PrintSwappedOutdirHint(Console& console, const std::string& outdir,
                            std::span<const std::string> paths);

// The error report for an error number, or the diagnostic of a guard. Returns the exit status.
[[nodiscard]] int ReportFailure(Console& console, const Failure& failure);

}  // namespace romcarve

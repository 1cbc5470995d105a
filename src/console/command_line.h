#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "files/names.h"

namespace romcarve {

// The arguments as one normalised text, kept twice with the same byte positions: upper-cased, as
// the tool prints names, and as typed, as the files are reached.
struct CommandLine {
  std::string text;
  std::string typed;
  // Where the first argument ends in `text` when it must stay whole (a quoted name with blanks);
  // npos when the text is split at its first blank.
  std::size_t first_argument_end = std::string::npos;
};

struct SplitNames {
  FileName source;
  FileName target;
};

// Joins the arguments with single blanks, drops leading blanks, cuts at CR or NUL, upper-cases.
[[nodiscard]] CommandLine MakeCommandLine(std::span<const std::string> arguments);

[[nodiscard]] bool IsCreditsRequest(const CommandLine& line);

// Source name before the first blank, target name after it with blanks trimmed; raises 6 when
// there is no second parameter.
[[nodiscard]] SplitNames SplitCommandLine(const CommandLine& line);

// The names of a mode that needs no target: the first argument is the source whole, blanks and
// all, since no target can be meant to follow within it; the arguments after it make the target
// as in a single run, `default_target` when there are none. Raises 6 when there is no source.
[[nodiscard]] SplitNames SourceAndTarget(std::span<const std::string> arguments,
                                         std::string_view default_target);

}  // namespace romcarve

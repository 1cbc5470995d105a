#pragma once

#include <span>
#include <string>
#include <vector>

#include "files/target_file.h"

namespace romcarve {

struct Options {
  bool help = false;
  bool version = false;
  bool list = false;
  bool json = false;
  TargetPolicy targets = TargetPolicy::kKeepPrograms;
  // The arguments that are no option, in order: the names, or `/thanx`.
  std::vector<std::string> operands;
};

struct ParsedOptions {
  Options options;
  // Why the command line cannot run, naming the argument at fault; empty when it can.
  std::string problem;
};

// Our option words are taken wherever they stand before `--`, spelled exactly as they are;
// anything else that starts with `-` there is a problem, and everything after `--` an operand.
[[nodiscard]] ParsedOptions ParseOptions(std::span<const std::string> arguments);

// One line per option, for --help.
[[nodiscard]] std::vector<std::string> OptionLines(bool list_mode);

}  // namespace romcarve

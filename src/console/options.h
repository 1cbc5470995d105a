#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/interrupt.h"
#include "files/target_file.h"

namespace romcarve {

// The batch runs at most this many workers, one image being written by each.
inline constexpr int kMostWorkers = 64;
static_assert(kMostWorkers <= kMostTemporaryFiles,
              "an interruption removes the temporary file of every image being written");

// Archive members larger than this are skipped unless --max-member says otherwise.
inline constexpr std::int64_t kDefaultMaxMember = std::int64_t{4} << 30;

// How the list mode and the batch write what they found.
enum class OutputFormat { kText, kJson };

struct Options {
  bool help = false;
  bool version = false;
  bool list = false;
  OutputFormat format = OutputFormat::kText;
  bool batch = false;
  int jobs = 0;                                 // workers of the batch; 0 for one a core
  std::int64_t max_member = kDefaultMaxMember;  // bytes
  TargetPolicy targets = TargetPolicy::kKeepPrograms;
  // The arguments that are no option, in order: the names, or `/thanx`; for the batch OUTDIR and
  // the PATHs.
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
[[nodiscard]] std::vector<std::string> OptionLines();

}  // namespace romcarve

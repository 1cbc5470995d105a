#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "console/command_line.h"
#include "console/console.h"
#include "files/image_output.h"
#include "files/os.h"

namespace romcarve {

// One whole run of the tool on its command-line arguments (without the program name). Everything
// it says goes to `console`, every file it touches through `os`. Returns the exit status.
[[nodiscard]] int Run(std::span<const std::string> arguments, Console& console, Os& os);

enum class RunEnd { kGenericImage, kOutcomeReport, kTooManyPieces, kBenqChain };

struct Outcome {
  int exit_status = 0;
  RunEnd end = RunEnd::kOutcomeReport;
  std::int64_t signature_hits = 0;
  std::int64_t pieces_saved = 0;
  std::int64_t chain_groups = 0;
};

// The extraction proper, from "Reading" on: both searches, with every image they decide on going
// to `sink` in the order a run writes them, and every line said on `console` in between.
[[nodiscard]] Outcome Extract(Console& console, Os& os, const SplitNames& names, ImageSink& sink);

}  // namespace romcarve

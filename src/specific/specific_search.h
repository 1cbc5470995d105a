#pragma once

#include <cstdint>
#include <functional>

#include "console/command_line.h"
#include "files/source_file.h"
#include "specific/piece_saver.h"

namespace romcarve {

enum class SpecificEnd {
  kAllWindows,     // every window searched: the outcome report follows
  kTooManyPieces,  // the numbered names are used up
  kGroupHeader,    // a BENQ-style chain starts at benq_header
};

struct SpecificScanResult {
  SpecificEnd end = SpecificEnd::kAllWindows;
  std::int64_t pieces_saved = 0;
  std::int64_t benq_header = 0;
  FileName benq_name;  // the next free target name
};

inline constexpr std::int64_t kSpecificWindowStep = 20000;
inline constexpr std::int64_t kSpecificWindowSize = 20038;

// The second pass, from the first byte on: every piece of the six specific types it decides on
// goes to `save` at once, each under the next free target name; a piece already saved is not
// saved again. Reads the source and decides; prints and writes nothing itself.
[[nodiscard]] SpecificScanResult ScanSpecificTypes(SourceFile& source, const FileName& target,
                                                   const std::function<void(const Piece&)>& save);

// Turns the last character into its next digit (a non-digit counts as 0); false when it is 9
// already, that is when the names are used up.
[[nodiscard]] bool AdvanceTargetName(FileName& name);

}  // namespace romcarve

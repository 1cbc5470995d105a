#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "console/command_line.h"
#include "files/scan_window.h"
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
// `plan`, when given, is what a SpecificPlanner worked out while another pass read this source:
// the scan then only carries it out instead of reading the source again.
struct SpecificPlan;
[[nodiscard]] SpecificScanResult ScanSpecificTypes(SourceFile& source, const FileName& target,
                                                   const std::function<void(const Piece&)>& save,
                                                   std::shared_ptr<const SpecificPlan> plan = {});

namespace reference {
// The same pass window by window, one read and eight pattern searches each: slow, plain, and kept
// to check the fast one against.
[[nodiscard]] SpecificScanResult ScanSpecificTypes(SourceFile& source, const FileName& target,
                                                   const std::function<void(const Piece&)>& save);
}  // namespace reference

// Works out what ScanSpecificTypes will do from the bytes alone, saving nothing, as a pass that
// rides along another pass's read of the source (RunPasses): the run then reads it once.
class SpecificPlanner final : public WindowPass {
 public:
  explicit SpecificPlanner(SourceFile& source);
  ~SpecificPlanner() override;

  PassStep Decide(const WindowFinds& finds) override;

  // Once it has seen its last window: what it worked out, for ScanSpecificTypes on this source.
  [[nodiscard]] std::shared_ptr<const SpecificPlan> TakePlan() &&;

 private:
  SourceFile& source_;
  std::shared_ptr<SpecificPlan> plan_;
};

// Turns the last character into its next digit (a non-digit counts as 0); false when it is 9
// already, that is when the names are used up.
[[nodiscard]] bool AdvanceTargetName(FileName& name);

}  // namespace romcarve

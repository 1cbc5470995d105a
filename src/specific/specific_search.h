#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/names.h"
#include "files/source_file.h"
#include "report/events.h"
#include "scan/scan_window.h"
#include "specific/piece_saver.h"

namespace romcarve {

inline constexpr std::int64_t kSpecificWindowStep = 20000;
inline constexpr std::int64_t kSpecificWindowSize = 20038;

// What the specific-type pass does on one source, worked out from its bytes alone.
struct SpecificPlan {
  struct Save {
    int row = 0;
    std::int64_t start = 0;
    std::int64_t size = 0;
  };
  std::vector<Save> saves;
  // How the pass ends once the saves are made: with a failure, at a group header, or after the
  // last window.
  std::exception_ptr failure;
  std::int64_t group_header = 0;
};

// Works out the SpecificPlan of a source as a pass of the sweep (RunPasses), so that it can share
// one read of the source with another pass. Saves nothing. Tells `events`, where given, of the
// start patterns it looks at.
class SpecificPlanner final : public WindowPass {
 public:
  explicit SpecificPlanner(SourceFile& source, EventSink* events = nullptr);

  PassStep Decide(const WindowFinds& finds) override;

  // Once it has seen its last window.
  [[nodiscard]] SpecificPlan TakePlan() &&;

 private:
  SourceFile& source_;
  EventSink* events_;
  SpecificPlan plan_;
  std::int64_t last_piece_end_ = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> saved_;
};

// The plan of a source swept by the planner alone.
[[nodiscard]] SpecificPlan PlanSpecificTypes(SourceFile& source);

enum class SpecificEnd {
  kAllWindows,     // every window searched: the outcome report follows
  kTooManyPieces,  // the numbered names are used up
  kGroupHeader,    // a BENQ-style chain starts at benq_header
};

struct SpecificScanResult {
  SpecificEnd end = SpecificEnd::kAllWindows;
  std::int64_t benq_header = 0;
  FileName benq_name;  // the next free target name
  FileName last_name;  // when the names are used up: the last one written
};

// The second pass over a source, carried out from its plan: tells that it begins, and hands every
// piece to `save` in turn, each under the next free target name from `target` on. Raises what the
// pass ran into once the pieces before it are saved.
[[nodiscard]] SpecificScanResult ScanSpecificTypes(EventSink& events,
                                                   const std::string& source_name,
                                                   const FileName& target, const SpecificPlan& plan,
                                                   const std::function<void(const Piece&)>& save);

// Turns the last character into its next digit (a non-digit counts as 0); false when it is 9
// already, that is when the names are used up.
[[nodiscard]] bool AdvanceTargetName(FileName& name);

}  // namespace romcarve

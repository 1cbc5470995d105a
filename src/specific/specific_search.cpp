#include "specific/specific_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/literal.h"
#include "specific/benq_extraction.h"

namespace romcarve {

namespace {

struct SpecificType {
  std::string_view start_pattern;
  std::int64_t start_adjustment;
  std::string_view end_marker;
  std::string_view identification;
};

// Tried in this order in every window.
constexpr std::array<SpecificType, 6> kSpecificTypes = {{
    {AsPattern("\x02\x00\x5B\xD9"), 0, AsPattern("\x00\x00\x00\x46"), ""},
    {AsPattern("\x02\x42\x98\xC6"), 0, AsPattern("\xFF\xFF\xFF\xFF"), "ILETNO"},
    {AsPattern("\x00\x00\x05\xF4"), 0, AsPattern("\xFF\xFF\xFF\xFF"), "LTR-BOOT"},
    {AsPattern("\x02\x41\xBC\xC6"), 0, AsPattern("\xFF\xFF\xFF\xFF"), "ILETNO"},
    {AsPattern("\x02\x4F\x55\x02"), 0, AsPattern("\x00\x00\x00\x59"), "ILETO"},
    {"LITE-ON LTR-BOOT", -674, AsPattern("\xFF\xFF\xFF\xFF"), "LTR-BOOT"},
}};

// Windows this far before the end of the last piece lie inside it and are not searched.
constexpr std::int64_t kSkipMargin = 20009;

// The target names run out by the tenth piece, whatever the name the run started with.
constexpr std::size_t kMostSaves = 10;

// Where each pattern of the pass stands among its patterns, and so among a window's finds: the
// start patterns by row, then the two group headers.
constexpr std::size_t kBenqSlot = kSpecificTypes.size();
constexpr std::size_t kApiSlot = kBenqSlot + 1;

std::vector<std::string_view> WindowPatterns() {
  std::vector<std::string_view> patterns(kApiSlot + 1);
  for (std::size_t row = 0; row < kSpecificTypes.size(); ++row) {
    patterns[row] = kSpecificTypes[row].start_pattern;
  }
  patterns[kBenqSlot] = kBenqHeader;
  patterns[kApiSlot] = kApiHeader;
  return patterns;
}

static_assert(std::all_of(kSpecificTypes.begin(), kSpecificTypes.end(),
                          [](const SpecificType& type) { return type.end_marker.size() == 4; }));

std::uint32_t MarkerWord(const SpecificType& type) {
  std::uint32_t marker = 0;
  std::memcpy(&marker, type.end_marker.data(), sizeof marker);
  return marker;
}

// The end markers at every candidate size, compared by the sweep as it passes them.
std::vector<std::vector<WordProbe>> EndMarkerProbes() {
  std::vector<std::vector<WordProbe>> probes(kSpecificTypes.size());
  for (std::size_t row = 0; row < kSpecificTypes.size(); ++row) {
    const SpecificType& type = kSpecificTypes[row];
    for (const std::int64_t size : kPieceSizes) {
      probes[row].push_back({type.start_adjustment + size - 4, MarkerWord(type)});
    }
  }
  return probes;
}

// A piece needs its end marker at one of the candidate sizes. Most starts in a large source have
// none, and telling so from what the sweep compared, or else from the bytes held already, spares
// the saver's reads and buffers. True also when the bytes are not at hand.
bool MayHoldPiece(const SourceFile& source, const SpecificType& type, std::int64_t start,
                  ProbeFinds probed) {
  if (start < 1) return true;
  const std::uint32_t marker = MarkerWord(type);
  std::array<std::int64_t, kPieceSizes.size()> positions{};
  std::size_t count = 0;
  std::uint32_t wanted = 0;
  for (std::size_t k = 0; k < kPieceSizes.size(); ++k) {
    const std::int64_t position = start + kPieceSizes[k] - static_cast<std::int64_t>(sizeof marker);
    if (position > source.FileLength()) continue;
    positions[count++] = position;
    wanted |= 1u << k;
  }
  if ((probed.known & wanted) == wanted) return (probed.matched & wanted) != 0;
  std::array<std::uint32_t, kPieceSizes.size()> found{};
  // Not held: the saver reads them.
  if (!source.CopyWordsIfHeld({positions.data(), count}, {found.data(), count})) return true;
  return std::find(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count), marker) !=
         found.begin() + static_cast<std::ptrdiff_t>(count);
}

}  // namespace

SpecificPlanner::SpecificPlanner(SourceFile& source, EventSink* events)
    : WindowPass(
          {1, kSpecificWindowStep, kSpecificWindowSize, source.FileLength() / kSpecificWindowStep},
          WindowPatterns(), kPieceSizes.back() + kTrailerSize, EndMarkerProbes()),
      source_(source),
      events_(events) {}

PassStep SpecificPlanner::Decide(const WindowFinds& finds) {
  if (finds.base + 1 < last_piece_end_ - kSkipMargin) return PassStep::kGoOn;
  if (finds.failure) {
    plan_.failure = finds.failure;
    return PassStep::kDone;
  }
  try {
    for (std::size_t row = 0; row < kSpecificTypes.size(); ++row) {
      const SpecificType& type = kSpecificTypes[row];
      if (finds.first[row] == 0) continue;
      if (events_ != nullptr) {
        events_->StartPatternSeen(static_cast<int>(row) + 1, finds.base + finds.first[row]);
      }
      const std::int64_t start = finds.base + finds.first[row] + type.start_adjustment;
      const ProbeFinds probed = finds.probed.empty() ? ProbeFinds{} : finds.probed[row];
      const auto size = MayHoldPiece(source_, type, start, probed)
                            ? ChoosePieceSize(source_, type.end_marker, start, type.identification)
                            : std::nullopt;
      if (!size) {
        last_piece_end_ = 0;
        continue;
      }
      last_piece_end_ = start + *size;
      // One piece found twice (by two rows, or again in the overlap of two windows) is one file.
      if (!saved_.emplace(start, *size).second) continue;
      plan_.saves.push_back({static_cast<int>(row) + 1, start, *size});
      if (plan_.saves.size() == kMostSaves) return PassStep::kDone;
    }
  } catch (...) {
    // Raised only once the pieces before it are saved.
    plan_.failure = std::current_exception();
    return PassStep::kDone;
  }
  const std::int64_t header = PreferredGroupHeader(finds.first[kBenqSlot], finds.first[kApiSlot]);
  if (header > 0) {
    plan_.group_header = finds.base + header;
    return PassStep::kDone;
  }
  return PassStep::kGoOn;
}

SpecificPlan SpecificPlanner::TakePlan() && { return std::move(plan_); }

SpecificPlan PlanSpecificTypes(SourceFile& source) {
  SpecificPlanner planner(source);
  WindowPass* const passes[] = {&planner};
  RunPasses(source, passes);
  return std::move(planner).TakePlan();
}

bool AdvanceTargetName(FileName& name) {
  if (name.shown.empty()) return true;
  const char last = name.shown.back();
  const int digit = (last >= '0' && last <= '9') ? last - '0' : 0;
  if (digit == 9) return false;
  // Both spellings hold the same bytes but for ASCII letter case, so one length serves both.
  const std::size_t length = LastCharacterLength(name.typed);
  const char next = static_cast<char>('0' + digit + 1);
  name.shown.replace(name.shown.size() - length, length, 1, next);
  name.typed.replace(name.typed.size() - length, length, 1, next);
  return true;
}

SpecificScanResult ScanSpecificTypes(EventSink& events, const std::string& source_name,
                                     const FileName& target, const SpecificPlan& plan,
                                     const std::function<void(const Piece&)>& save) {
  events.SpecificSearchBegun(source_name);

  SpecificScanResult result;
  FileName current = target;
  for (const auto& piece : plan.saves) {
    save(Piece{piece.row, piece.start, piece.size, current});
    if (!AdvanceTargetName(current)) {
      result.end = SpecificEnd::kTooManyPieces;
      result.last_name = current;
      return result;
    }
  }
  if (plan.saves.size() == kMostSaves && !plan.failure && plan.group_header == 0) {
    throw std::logic_error("the target names did not run out by the tenth piece");
  }
  if (plan.failure) std::rethrow_exception(plan.failure);
  if (plan.group_header > 0) {
    result.end = SpecificEnd::kGroupHeader;
    result.benq_header = plan.group_header;
    result.benq_name = current;
  }
  return result;
}

}  // namespace romcarve

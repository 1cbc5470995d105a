#include "specific/specific_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "files/scan_window.h"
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

// The saver reads up to the largest candidate's end and the 18000 bytes behind it.
constexpr std::int64_t kLargestPiece = std::int64_t{1} << 21;
constexpr std::int64_t kTrailer = 18000;

// The target names run out by the tenth piece, whatever the name the run started with.
constexpr std::size_t kMostSaves = 10;

std::vector<std::string_view> WindowPatterns() {
  std::vector<std::string_view> patterns;
  patterns.reserve(kSpecificTypes.size() + 2);
  for (const SpecificType& type : kSpecificTypes) patterns.push_back(type.start_pattern);
  patterns.push_back(kBenqHeader);
  patterns.push_back(kApiHeader);
  return patterns;
}

}  // namespace

struct SpecificPlan {
  struct Save {
    int row = 0;
    std::int64_t start = 0;
    std::int64_t size = 0;
  };
  std::vector<Save> saves;
  // How the pass ends once the saves are made: with a failure, a group header, or after the last
  // window.
  std::exception_ptr failure;
  std::int64_t group_header = 0;

  std::int64_t last_piece_end = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> saved;
};

namespace {

static_assert(std::all_of(kSpecificTypes.begin(), kSpecificTypes.end(),
                          [](const SpecificType& type) { return type.end_marker.size() == 4; }));

// A piece needs its end marker at one of the candidate sizes. Most starts in a large source have
// none, and telling so from the read-ahead spares the saver's reads and buffers. True also when
// the bytes are not at hand.
bool MayHoldPiece(const SourceFile& source, const SpecificType& type, std::int64_t start) {
  if (start < 1) return true;
  std::uint32_t marker = 0;
  std::memcpy(&marker, type.end_marker.data(), sizeof marker);
  for (int q = 1; q <= 6; ++q) {
    const std::int64_t position =
        start + (std::int64_t{1} << (q + 15)) - static_cast<std::int64_t>(sizeof marker);
    if (position > source.FileLength()) continue;
    std::array<std::uint8_t, sizeof marker> bytes{};
    const std::span<const std::uint8_t> held = source.ReadAheadBytes(position);
    if (held.size() >= bytes.size()) {
      std::memcpy(bytes.data(), held.data(), bytes.size());
    } else if (!source.CopyReadAhead(position, bytes)) {
      return true;  // not held: the saver reads it
    }
    std::uint32_t found = 0;
    std::memcpy(&found, bytes.data(), sizeof found);
    if (found == marker) return true;
  }
  return false;
}

}  // namespace

SpecificPlanner::SpecificPlanner(SourceFile& source)
    : WindowPass(
          {1, kSpecificWindowStep, kSpecificWindowSize, source.FileLength() / kSpecificWindowStep},
          WindowPatterns(), kLargestPiece + kTrailer),
      source_(source),
      plan_(std::make_shared<SpecificPlan>()) {}

SpecificPlanner::~SpecificPlanner() = default;

PassStep SpecificPlanner::Decide(const WindowFinds& finds) {
  SpecificPlan& plan = *plan_;
  if (finds.base + 1 < plan.last_piece_end - kSkipMargin) return PassStep::kGoOn;
  if (finds.failure) {
    plan.failure = finds.failure;
    return PassStep::kDone;
  }
  try {
    for (std::size_t row = 0; row < kSpecificTypes.size(); ++row) {
      const SpecificType& type = kSpecificTypes[row];
      if (finds.first[row] == 0) continue;
      const std::int64_t start = finds.base + finds.first[row] + type.start_adjustment;
      const auto size = MayHoldPiece(source_, type, start)
                            ? ChoosePieceSize(source_, type.end_marker, start, type.identification)
                            : std::nullopt;
      if (!size) {
        plan.last_piece_end = 0;
        continue;
      }
      plan.last_piece_end = start + *size;
      // One piece found twice (by two rows, or again in the overlap of two windows) is one file.
      if (!plan.saved.emplace(start, *size).second) continue;
      plan.saves.push_back({static_cast<int>(row) + 1, start, *size});
      if (plan.saves.size() == kMostSaves) return PassStep::kDone;
    }
  } catch (...) {
    // Raised only once the pieces before it are saved.
    plan.failure = std::current_exception();
    return PassStep::kDone;
  }
  const std::int64_t header = finds.first[6] > 0 ? finds.first[6] : finds.first[7];
  if (header > 0) {
    plan.group_header = finds.base + header;
    return PassStep::kDone;
  }
  return PassStep::kGoOn;
}

std::shared_ptr<const SpecificPlan> SpecificPlanner::TakePlan() && { return std::move(plan_); }

bool AdvanceTargetName(FileName& name) {
  if (name.shown.empty()) return true;
  const char last = name.shown.back();
  const int digit = (last >= '0' && last <= '9') ? last - '0' : 0;
  if (digit == 9) return false;
  const char next = static_cast<char>('0' + digit + 1);
  name.shown.back() = next;
  name.typed.back() = next;
  return true;
}

SpecificScanResult ScanSpecificTypes(SourceFile& source, const FileName& target,
                                     const std::function<void(const Piece&)>& save,
                                     std::shared_ptr<const SpecificPlan> plan) {
  if (!plan) {
    SpecificPlanner planner(source);
    WindowPass* const passes[] = {&planner};
    RunPasses(source, passes);
    plan = std::move(planner).TakePlan();
  }

  SpecificScanResult result;
  FileName current = target;
  for (const auto& piece : plan->saves) {
    save(Piece{piece.row, piece.start, piece.size, current});
    ++result.pieces_saved;
    if (!AdvanceTargetName(current)) {
      result.end = SpecificEnd::kTooManyPieces;
      return result;
    }
  }
  if (plan->saves.size() == kMostSaves && !plan->failure && plan->group_header == 0) {
    throw std::logic_error("the target names did not run out by the tenth piece");
  }
  if (plan->failure) std::rethrow_exception(plan->failure);
  if (plan->group_header > 0) {
    result.end = SpecificEnd::kGroupHeader;
    result.benq_header = plan->group_header;
    result.benq_name = current;
  }
  return result;
}

namespace reference {

SpecificScanResult ScanSpecificTypes(SourceFile& source, const FileName& target,
                                     const std::function<void(const Piece&)>& save) {
  SpecificScanResult result;
  FileName current = target;
  std::int64_t last_piece_end = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> saved;
  std::vector<std::uint8_t> window(kSpecificWindowSize);

  const std::int64_t window_count = source.FileLength() / kSpecificWindowStep;
  for (std::int64_t i = 1; i <= window_count; ++i) {
    const std::int64_t base = (i - 1) * kSpecificWindowStep;
    if (base + 1 < last_piece_end - kSkipMargin) continue;
    source.ReadAt(base + 1, window);

    for (std::size_t row = 0; row < kSpecificTypes.size(); ++row) {
      const SpecificType& type = kSpecificTypes[row];
      const std::int64_t found = FindFirst(window, type.start_pattern);
      if (found == 0) continue;
      const std::int64_t start = base + found + type.start_adjustment;
      const auto size = ChoosePieceSize(source, type.end_marker, start, type.identification);
      if (!size) {
        last_piece_end = 0;
        continue;
      }
      last_piece_end = start + *size;
      if (!saved.emplace(start, *size).second) continue;
      save(Piece{static_cast<int>(row) + 1, start, *size, current});
      ++result.pieces_saved;
      if (!AdvanceTargetName(current)) {
        result.end = SpecificEnd::kTooManyPieces;
        return result;
      }
    }

    if (const std::int64_t header = FindGroupHeader(window); header > 0) {
      result.end = SpecificEnd::kGroupHeader;
      result.benq_header = base + header;
      result.benq_name = current;
      return result;
    }
  }
  return result;
}

}  // namespace reference

}  // namespace romcarve

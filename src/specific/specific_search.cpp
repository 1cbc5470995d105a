#include "specific/specific_search.h"

#include <array>
#include <set>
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

}  // namespace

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
      // One piece found twice (by two rows, or again in the overlap of two windows) is one file.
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

}  // namespace romcarve

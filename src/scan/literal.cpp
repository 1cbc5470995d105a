/*
 * Finds a pattern by letting memchr look for its rarest byte, the anchor, and comparing the whole
 * pattern only where that byte stands.
 */
#include "scan/literal.h"

#include <cstring>

namespace romcarve {

namespace {

std::size_t AnchorOf(std::string_view pattern) {
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    // Strictly less, so that among equally common bytes the first stays the anchor.
    if (Commonness(static_cast<std::uint8_t>(pattern[i])) <
        Commonness(static_cast<std::uint8_t>(pattern[anchor]))) {
      anchor = i;
    }
  }
  return anchor;
}

}  // namespace

std::int64_t FindFirst(std::span<const std::uint8_t> window, std::string_view pattern) {
  if (pattern.empty()) return 1;
  if (pattern.size() > window.size()) return 0;
  const std::size_t anchor = AnchorOf(pattern);
  const auto anchor_byte = static_cast<unsigned char>(pattern[anchor]);
  // Candidate starts run from 0 to last; the anchor byte of each lies `anchor` bytes further on.
  const std::size_t last = window.size() - pattern.size();
  const std::uint8_t* data = window.data();
  std::size_t from = anchor;
  // With 10 window bytes, a 4-byte pattern and anchor 2, last is 6 and the anchor is sought at 2
  // to 8.
  while (from <= last + anchor) {
    const void* hit = std::memchr(data + from, anchor_byte, last + anchor + 1 - from);
    if (hit == nullptr) return 0;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    const std::size_t start = at - anchor;
    if (std::memcmp(data + start, pattern.data(), pattern.size()) == 0) {
      return static_cast<std::int64_t>(start) + 1;
    }
    // One byte on, not a pattern's length, so that overlapping candidates are not missed.
    from = at + 1;
  }
  return 0;
}

}  // namespace romcarve

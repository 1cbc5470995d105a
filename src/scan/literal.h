#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace romcarve {

// The patterns any search looks for have this many bytes.
inline constexpr std::size_t kShortestLiteral = 2;
inline constexpr std::size_t kLongestLiteral = 256;

// A pattern given as bytes, for those that are no text.
template <std::size_t N>
[[nodiscard]] constexpr std::string_view AsPattern(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

// How often a byte turns up in executables and firmware: padding, small numbers and text are
// everywhere, high bytes less so. Searches anchor on rare bytes, so that runs of 0x00 or 0xFF
// padding do not make every position a candidate.
[[nodiscard]] constexpr int Commonness(std::uint8_t byte) {
  if (byte == 0x00) return 64;
  if (byte == 0xFF) return 24;
  if (byte <= 0x20) return 8;
  if (byte >= 'a' && byte <= 'z') return 6;
  if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return 3;
  if (byte < 0x7F) return 2;
  return 1;
}

// The 1-based position of the first occurrence of `pattern` lying wholly inside `window`, 0 when
// there is none. Patterns are compared byte for byte, letter case included.
[[nodiscard]] std::int64_t FindFirst(std::span<const std::uint8_t> window,
                                     std::string_view pattern);

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace romcarve {

// The 1-based position of the first occurrence of `pattern` lying wholly inside `window`, 0 when
// there is none. Patterns are compared byte for byte, letter case included.
[[nodiscard]] std::int64_t FindFirst(std::span<const std::uint8_t> window,
                                     std::string_view pattern);

// A pattern given as bytes, for those that are no text.
template <std::size_t N>
[[nodiscard]] constexpr std::string_view AsPattern(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <string>

namespace romcarve {

// PC text palette numbers of the colours the tool prints in.
namespace palette {
inline constexpr int kGreen = 2;
inline constexpr int kRed = 4;
inline constexpr int kBrown = 6;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;
}  // namespace palette

// A whole number as printed: one blank, then its decimal digits.
[[nodiscard]] std::string NumberText(std::int64_t value);

}  // namespace romcarve

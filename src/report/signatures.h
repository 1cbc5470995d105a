#pragma once

#include <array>
#include <string_view>

namespace romcarve {

// The generic image's signature forms 1 to 3, the bytes behind the image that the search looks
// for; a listing names each by its text.
inline constexpr std::array<std::string_view, 3> kSignatureForms = {
    std::string_view("LITEONIT"), std::string_view("PORATION"),
    std::string_view("OTIS\0\0\0\0", 8)};

// The signature text of a form (1 to 3): "LITEONIT", "PORATION", "OTIS"; empty for another.
[[nodiscard]] constexpr std::string_view SignatureName(int form) {
  if (form < 1 || form > static_cast<int>(kSignatureForms.size())) return {};
  const std::string_view text = kSignatureForms[static_cast<std::size_t>(form - 1)];
  return text.substr(0, text.find('\0'));
}

}  // namespace romcarve

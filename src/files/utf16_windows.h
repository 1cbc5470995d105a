#pragma once

#include <string>
#include <string_view>

namespace romcarve {

// Windows takes and gives names and texts in UTF-16; the rest of the tool works in UTF-8. Bytes
// that are not UTF-8, and unpaired surrogates, become U+FFFD.
[[nodiscard]] std::wstring Utf16(std::string_view text);
[[nodiscard]] std::string Utf8(std::wstring_view text);

}  // namespace romcarve

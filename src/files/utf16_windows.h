#pragma once

#include <string>
#include <string_view>

namespace romcarve {

// Windows takes and gives names and texts in UTF-16; the rest of the tool works in bytes, in
// WTF-8: UTF-8 in which an unpaired surrogate, which a Windows name may hold, keeps its own
// three-byte form (ED A0 80 to ED BF BF), so that every UTF-16 name comes back unchanged. Bytes
// that are neither become U+FFFD.
[[nodiscard]] std::wstring Utf16(std::string_view text);
[[nodiscard]] std::string Utf8(std::wstring_view text);

}  // namespace romcarve

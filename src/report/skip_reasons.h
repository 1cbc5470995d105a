#pragma once

#include <string_view>

namespace romcarve {

// Why a member was skipped when it needs the archive's password: told by the archive room, worded
// by the printers, so it lives below both.
inline constexpr std::string_view kSkippedEncrypted = "encrypted";

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace romcarve {

// Reads up to `size` bytes at `offset` into `data`; returns how many it got, negative on failure
// with the reason in errno.
using ReadAt = std::function<std::int64_t(void* data, std::size_t size, std::int64_t offset)>;

// How a DOS or Windows program begins, and with it every self-extracting archive for them.
inline constexpr std::string_view kProgramMark = "MZ";

// What a file is when its first bytes say it is a program or a container that an image must never
// replace by a slip of names: "a program", "a zip archive", "a gzip file", ...; nullopt for
// anything else, an image among them. Raises nothing: a read that fails counts as no mark, and
// the caller, which could open the file, decides what a failing read means.
[[nodiscard]] std::optional<std::string_view> ProtectedKind(const ReadAt& read);

}  // namespace romcarve

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/os.h"

namespace romcarve {

// A name in both spellings: upper-cased as the tool prints it, and as typed, as the file is made.
struct FileName {
  std::string shown;
  std::string typed;
};

// How many bytes the last character of `name` takes: its last code point when the name is UTF-8
// (on Windows WTF-8), else its last byte.
[[nodiscard]] std::size_t LastCharacterLength(std::string_view name);

// What no name may hold on any host, as CheckName refuses it: control characters and the
// wildcards * and ?.
[[nodiscard]] bool RefusedInAnyName(char c);

// What Windows refuses in a name besides, but for the colon of a drive letter.
inline constexpr std::string_view kRefusedByWindows = "\"<>|:";

// Refuses what can never name a file here: an empty name (52), control characters and the
// wildcards * and ? (64), which usually come from a glob the shell did not expand.
void CheckName(const std::string& name);

// `name` inside `directory` ("" for none), with one '/' between them.
[[nodiscard]] std::string Join(const std::string& directory, const std::string& name);

// The components of a path, in order, without empty and "." ones.
[[nodiscard]] std::vector<std::string> PathComponents(std::string_view path);

// The directory holding `path` ("." for a bare name).
[[nodiscard]] std::string ParentDirectory(const std::string& path);

// An existing path that spells `path` with other letter case, component by component, when each
// component not found as typed has exactly one match ignoring ASCII letter case.
[[nodiscard]] std::optional<std::string> FindIgnoringCase(Os& os, const std::string& path);

// Follows symbolic links in the last component, so that a replacement lands where the link points.
[[nodiscard]] std::string FollowLinks(Os& os, const std::string& path);

}  // namespace romcarve

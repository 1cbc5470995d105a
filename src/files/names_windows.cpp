/*
 * Splits Windows paths at their root, which RootLength measures: ParentDirectory does not cut into
 * it, and IsAbsolute asks for one that is more than a bare drive.
 */
#include "files/names_windows.h"

#include <string_view>

#include "files/error.h"
#include "files/names.h"

namespace romcarve::windows_names {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

// How much of `path` is its root: "C:\" 3, "C:" 2, "\" 1, "\\server\share\" all of it, else 0.
std::size_t RootLength(const std::string& path) {
  if (HasDrive(path)) return path.size() > 2 && IsPathSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    std::size_t end = 2;
    // Passes the server, then the share, each with the separator behind it: for "\\srv\pub\a" end
    // goes from 2 to 6 to 10.
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      while (end < path.size() && !IsPathSeparator(path[end])) ++end;
      if (end < path.size()) ++end;
    }
    return end;
  }
  return !path.empty() && IsPathSeparator(path[0]) ? 1 : 0;
}

}  // namespace

void CheckWindowsCharacters(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (kRefusedByWindows.find(name[i]) == std::string_view::npos) continue;
    // Only a colon can get here with a drive: "C:a" passes, "ab:c" is refused.
    if (i == 1 && HasDrive(name)) continue;
    throw RunError(
        ErrorNumber::kBadName, name,
        std::string("file name holds the character ") + name[i] + ", which Windows does not allow");
  }
}

std::string ParentDirectory(const std::string& path) {
  const std::size_t root = RootLength(path);
  std::size_t slash = path.size();
  while (slash > root && !IsPathSeparator(path[slash - 1])) --slash;
  // Nothing but the root lies before the last component: "C:\a" gives "C:\", while "C:\a\b" goes
  // on to "C:\a".
  if (slash <= root) {
    if (root == 0) return ".";
    // A bare "C:" is the current directory of that drive, not its root.
    return root == 2 && HasDrive(path) ? path.substr(0, 2) + "." : path.substr(0, root);
  }
  return path.substr(0, slash - 1);
}

bool IsAbsolute(const std::string& path) {
  const std::size_t root = RootLength(path);
  // "\a" counts as absolute, "C:a" does not.
  return root > 0 && !(root == 2 && HasDrive(path));
}

}  // namespace romcarve::windows_names

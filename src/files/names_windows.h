#pragma once

#include <string>

namespace romcarve::windows_names {

// Raises 64 for a character Windows forbids in names: " < > | and a colon other than a drive's.
// (The others DOS forbade, + , ; = [ ], are ordinary here: "FW [BS0B].EXE" must stay reachable.)
void CheckWindowsCharacters(const std::string& name);

// ParentDirectory and the absolute-name test with both slashes as separators, drive letters
// ("C:\", and "C:" for the current directory of drive C) and \\server\share roots.
[[nodiscard]] std::string ParentDirectory(const std::string& path);
[[nodiscard]] bool IsAbsolute(const std::string& path);

}  // namespace romcarve::windows_names

#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "files/posix_compat.h"

namespace romcarve {

// What an entry of a directory or an archive is. Hosts and archive formats number the types
// each their own way; the words a run shows for them are the same everywhere.
enum class FileType { kRegular, kDirectory, kLink, kFifo, kDevice, kSocket, kOther };

[[nodiscard]] FileType TypeOf(const struct stat& info);

// "a FIFO", "a device", "a socket"; "not a regular file" for any other type.
[[nodiscard]] std::string_view TypeWord(FileType type);

// What a file that is neither a directory nor a regular file is, for messages.
[[nodiscard]] std::string KindOfFile(const struct stat& info);

}  // namespace romcarve

/*
 * Sorts the mode bits of a stat result into a FileType and gives the words for it, KindOfFile
 * doing both in one step. A link is recognised only in a result from lstat, since stat reports
 * what the link leads to.
 */
#include "files/file_type.h"

namespace romcarve {

FileType TypeOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileType::kRegular;
  if (S_ISDIR(info.st_mode)) return FileType::kDirectory;
  if (S_ISLNK(info.st_mode)) return FileType::kLink;
  if (S_ISFIFO(info.st_mode)) return FileType::kFifo;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileType::kDevice;
#ifdef S_ISSOCK
  // Not every host's headers define the socket test; without it a socket comes out as kOther.
  if (S_ISSOCK(info.st_mode)) return FileType::kSocket;
#endif
  return FileType::kOther;
}

std::string_view TypeWord(FileType type) {
  switch (type) {
    case FileType::kFifo:
      return "a FIFO";
    case FileType::kDevice:
      return "a device";
    case FileType::kSocket:
      return "a socket";
    // Regular files, directories and links land here too, so callers sort those out first.
    default:
      return "not a regular file";
  }
}

std::string KindOfFile(const struct stat& info) { return std::string(TypeWord(TypeOf(info))); }

}  // namespace romcarve

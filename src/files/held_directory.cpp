#include "files/held_directory.h"

#include <cerrno>

namespace romcarve {

int OpenByParts(Os& os, int root, const std::vector<std::string>& parts) {
  if (parts.empty()) return os.OpenDirectoryBeneath(root, "");
  HeldDirectory current(os, -1);
  for (const std::string& part : parts) {
    const int fd = os.OpenDirectoryBeneath(current.get() >= 0 ? current.get() : root, part);
    if (fd < 0) {
      const int error = errno;
      current.Reset(-1);
      errno = error;
      return -1;
    }
    current.Reset(fd);
  }
  return current.Release();
}

}  // namespace romcarve

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "files/interrupt.h"
#include "files/os.h"

namespace romcarve {

int Os::OpenScratch(std::string& directory) {
  const char* temporary = std::getenv("TMPDIR");
  directory = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
#ifdef O_TMPFILE
  const int unnamed = Open(directory, O_TMPFILE | O_RDWR, 0600);
  // File systems without unnamed files: a name, removed at once.
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return unnamed;
#endif
  std::string path = directory + "/.romcarve-XXXXXX";
  const InterruptsHeld held;
  const int fd = MakeTemporary(path);
  if (fd >= 0 && Unlink(path) != 0) {
    const int error = errno;
    Close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace romcarve

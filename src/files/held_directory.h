#pragma once

#include <string>
#include <utility>
#include <vector>

#include "files/os.h"

namespace romcarve {

// A directory handle of the Os, closed on destruction.
class HeldDirectory {
 public:
  HeldDirectory(Os& os, int fd) : os_(os), fd_(fd) {}
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) os_.CloseDirectory(fd_);
    fd_ = fd;
  }
  [[nodiscard]] int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  Os& os_;
  int fd_;
};

// The directory `parts` lead to below the one held as `root`, opened one name at a time from the
// handle of the one above, so that no call is given a path longer than one name, however deep it
// lies, and no link is followed; a new handle of `root` itself for no parts. -1 with errno set
// by the open that failed.
[[nodiscard]] int OpenByParts(Os& os, int root, const std::vector<std::string>& parts);

}  // namespace romcarve

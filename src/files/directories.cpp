// Directory handles by path, for hosts that hold no directory open.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "files/names.h"
#include "files/os.h"

namespace romcarve {

// The lock is taken here and the path comes back as a copy, so a caller can go on using it after
// another thread has changed the slot. An empty `name` asks for the directory's own path. A number
// outside the table gives an empty string, and so does a closed slot asked for with an empty
// `name`.
std::string Os::PathAt(int directory, const std::string& name) {
  const std::lock_guard lock(directories_mutex_);
  if (directory < 0 || static_cast<std::size_t>(directory) >= directories_.size()) return {};
  const std::string& path = directories_[static_cast<std::size_t>(directory)];
  return name.empty() ? path : Join(path, name);
}

// The handle is an index into directories_, not a descriptor of the system. Stat follows links, so
// a link that leads to a directory is accepted here, unlike in OpenDirectoryBeneath.
int Os::OpenDirectory(const std::string& path) {
  struct stat info {};
  if (Stat(path, info) != 0) return -1;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  const std::lock_guard lock(directories_mutex_);
  // An empty string marks a free slot. With 0 and 2 in use and 1 closed, the next directory gets
  // 1, and the handles already given out keep their numbers.
  for (std::size_t slot = 0; slot < directories_.size(); ++slot) {
    if (directories_[slot].empty()) {
      directories_[slot] = path;
      return static_cast<int>(slot);
    }
  }
  directories_.push_back(path);
  return static_cast<int>(directories_.size() - 1);
}

int Os::OpenDirectoryBeneath(int directory, const std::string& relative) {
  std::string path = PathAt(directory, "");
  if (path.empty()) {
    errno = EBADF;
    return -1;
  }
  // Each level is looked at before the next is joined on: for "a/b" under "/r" first "/r/a", then
  // "/r/a/b". A check of the full path alone would miss a link in the middle, since Lstat spares
  // only the last component from being followed.
  for (const std::string& part : PathComponents(relative)) {
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    path = Join(path, part);
    struct stat info {};
    if (Lstat(path, info) != 0) return -1;
    if (S_ISLNK(info.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
  }
  return OpenDirectory(path);
}

// The slot is emptied, not erased: erasing it would move the later paths down and change what
// their handles mean.
int Os::CloseDirectory(int directory) {
  const std::lock_guard lock(directories_mutex_);
  if (directory < 0 || static_cast<std::size_t>(directory) >= directories_.size()) {
    errno = EBADF;
    return -1;
  }
  directories_[static_cast<std::size_t>(directory)].clear();
  return 0;
}

std::optional<FileIdentity> Os::IdentifyDirectory(int directory) {
  return IdentifyPath(PathAt(directory, ""));
}

int Os::OpenAt(int directory, const std::string& name, int flags, mode_t mode) {
  const std::string path = PathAt(directory, name);
  struct stat info {};
  // A failing Lstat is no error yet: a name that does not exist still has to reach Open, which may
  // be asked to create it.
  if (Lstat(path, info) == 0 && S_ISLNK(info.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return Open(path, flags, mode);
}

int Os::StatAt(int directory, const std::string& name, struct stat& info) {
  // Lstat, so that a link is described as a link and not as what it points to.
  return Lstat(PathAt(directory, name), info);
}

int Os::AccessAt(int directory, const std::string& name, int mode) {
  return Access(PathAt(directory, name), mode);
}

int Os::MakeDirectoryAt(int directory, const std::string& name, mode_t mode) {
  return MakeDirectory(PathAt(directory, name), mode);
}

int Os::RenameAt(int directory, const std::string& from, const std::string& to) {
  return Rename(PathAt(directory, from), PathAt(directory, to));
}

int Os::UnlinkAt(int directory, const std::string& name) { return Unlink(PathAt(directory, name)); }

int Os::SyncDirectory(int) { return 0; }

}  // namespace romcarve

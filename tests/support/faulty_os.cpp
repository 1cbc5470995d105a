#include "support/faulty_os.h"

#include <fcntl.h>

#include <cerrno>

namespace romcarve::test {

std::string_view NameOf(OsCall call) {
  switch (call) {
    case OsCall::kOpen:
      return "Open";
    case OsCall::kClose:
      return "Close";
    case OsCall::kFstat:
      return "Fstat";
    case OsCall::kStat:
      return "Stat";
    case OsCall::kLstat:
      return "Lstat";
    case OsCall::kPread:
      return "Pread";
    case OsCall::kPwrite:
      return "Pwrite";
    case OsCall::kFsync:
      return "Fsync";
    case OsCall::kFchmod:
      return "Fchmod";
    case OsCall::kFchown:
      return "Fchown";
    case OsCall::kMakeTemporary:
      return "MakeTemporary";
    case OsCall::kRename:
      return "Rename";
    case OsCall::kUnlink:
      return "Unlink";
    case OsCall::kMakeDirectory:
      return "MakeDirectory";
    case OsCall::kAccess:
      return "Access";
    case OsCall::kReadLink:
      return "ReadLink";
    case OsCall::kListDirectory:
      return "ListDirectory";
    case OsCall::kMapRead:
      return "MapRead";
    case OsCall::kUnmap:
      return "Unmap";
    case OsCall::kOpenDirectory:
      return "OpenDirectory";
    case OsCall::kOpenDirectoryBeneath:
      return "OpenDirectoryBeneath";
    case OsCall::kCloseDirectory:
      return "CloseDirectory";
    case OsCall::kOpenAt:
      return "OpenAt";
    case OsCall::kStatAt:
      return "StatAt";
    case OsCall::kAccessAt:
      return "AccessAt";
    case OsCall::kMakeDirectoryAt:
      return "MakeDirectoryAt";
    case OsCall::kRenameAt:
      return "RenameAt";
    case OsCall::kUnlinkAt:
      return "UnlinkAt";
    case OsCall::kSyncDirectory:
      return "SyncDirectory";
  }
  return "?";
}

// Logs the call before deciding, so an injected failure is in calls_ too. The return value tells
// the override to fail, with errno already set.
bool FaultyOs::Fails(OsCall call, bool on_writable) {
  calls_.push_back({call, on_writable});
  // With fault_.only set, just that kind is counted and others give 0; otherwise the position in
  // the whole log counts. For Open, Pwrite, Pread, Pwrite with only = kPwrite and nth = 2, the
  // counts are 0, 1, 0, 2 and the fourth call fails; without only, the second does.
  const int count =
      fault_.only ? (*fault_.only == call ? ++counts_[call] : 0) : static_cast<int>(calls_.size());
  // An nth of 0 means no fault. It needs its own test because calls of another kind than
  // fault_.only have a count of 0 as well. Counts only grow, so the fault hits one call and later
  // ones go through.
  if (fault_.nth == 0 || count != fault_.nth) return false;
  fired_ = true;
  errno = fault_.error;
  return true;
}

bool FaultyOs::Writable(int fd) const {
  const auto found = writable_.find(fd);
  // A descriptor that was not recorded counts as not writable.
  return found != writable_.end() && found->second;
}

void FaultyOs::Opened(int fd, bool writable) {
  // A failed open is not recorded. A number the system hands out again gets the mode of its latest
  // opening.
  if (fd >= 0) writable_[fd] = writable;
}

int FaultyOs::Open(const std::string& path, int flags, mode_t mode) {
  // The access mode is a field, not a set of flags, so it is masked out before comparing: O_RDWR |
  // O_CREAT is writable, O_RDONLY | O_CLOEXEC is not.
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  // Failing ahead of the real call means that no file is created or truncated.
  if (Fails(OsCall::kOpen, writable)) return -1;
  const int fd = ForwardingOs::Open(path, flags, mode);
  Opened(fd, writable);
  return fd;
}

int FaultyOs::Close(int fd) {
  const bool failed = Fails(OsCall::kClose, Writable(fd));
  // The real close below may change errno, so the injected value is kept here and put back before
  // returning.
  const int error = errno;
  // A failing close() still releases the descriptor, on Linux as POSIX allows.
  const int result = ForwardingOs::Close(fd);
  // Dropped after Fails has looked it up, and on failure too, since the number may soon belong to
  // another file.
  writable_.erase(fd);
  if (failed) {
    errno = error;
    return -1;
  }
  return result;
}

int FaultyOs::Fstat(int fd, struct stat& info) {
  // The standard streams are the process's, asked about only to tell a target from them.
  if (fd <= 2) return ForwardingOs::Fstat(fd, info);
  // Calls on descriptors 0 to 2 have returned above without being logged, so they don't shift
  // which call nth hits.
  return Fails(OsCall::kFstat, Writable(fd)) ? -1 : ForwardingOs::Fstat(fd, info);
}

int FaultyOs::Stat(const std::string& path, struct stat& info) {
  return Fails(OsCall::kStat) ? -1 : ForwardingOs::Stat(path, info);
}

int FaultyOs::Lstat(const std::string& path, struct stat& info) {
  return Fails(OsCall::kLstat) ? -1 : ForwardingOs::Lstat(path, info);
}

std::int64_t FaultyOs::Pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  return Fails(OsCall::kPread, Writable(fd)) ? -1 : ForwardingOs::Pread(fd, data, size, offset);
}

std::int64_t FaultyOs::Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  // An injected failure writes nothing at all; it doesn't imitate a short write.
  return Fails(OsCall::kPwrite, Writable(fd)) ? -1 : ForwardingOs::Pwrite(fd, data, size, offset);
}

int FaultyOs::Fsync(int fd) {
  return Fails(OsCall::kFsync, Writable(fd)) ? -1 : ForwardingOs::Fsync(fd);
}

int FaultyOs::Fchmod(int fd, mode_t mode) {
  return Fails(OsCall::kFchmod, Writable(fd)) ? -1 : ForwardingOs::Fchmod(fd, mode);
}

int FaultyOs::Fchown(int fd, uid_t owner, gid_t group) {
  return Fails(OsCall::kFchown, Writable(fd)) ? -1 : ForwardingOs::Fchown(fd, owner, group);
}

int FaultyOs::MakeTemporary(std::string& path_template) {
  // When the fault hits, path_template stays as the caller passed it and no file is made.
  if (Fails(OsCall::kMakeTemporary, true)) return -1;
  const int fd = ForwardingOs::MakeTemporary(path_template);
  Opened(fd, true);
  return fd;
}

int FaultyOs::Rename(const std::string& from, const std::string& to) {
  return Fails(OsCall::kRename) ? -1 : ForwardingOs::Rename(from, to);
}

int FaultyOs::Unlink(const std::string& path) {
  return Fails(OsCall::kUnlink) ? -1 : ForwardingOs::Unlink(path);
}

int FaultyOs::MakeDirectory(const std::string& path, mode_t mode) {
  return Fails(OsCall::kMakeDirectory) ? -1 : ForwardingOs::MakeDirectory(path, mode);
}

int FaultyOs::Access(const std::string& path, int mode) {
  return Fails(OsCall::kAccess) ? -1 : ForwardingOs::Access(path, mode);
}

std::optional<std::string> FaultyOs::ReadLink(const std::string& path) {
  if (Fails(OsCall::kReadLink)) return std::nullopt;
  return ForwardingOs::ReadLink(path);
}

std::optional<std::vector<std::string>> FaultyOs::ListDirectory(const std::string& path) {
  // The empty optional marks the failure, which keeps it apart from a directory with no entries.
  if (Fails(OsCall::kListDirectory)) return std::nullopt;
  return ForwardingOs::ListDirectory(path);
}

const void* FaultyOs::MapRead(int fd, std::int64_t offset, std::size_t size) {
  // The default of every host: it maps nothing.
  if (!fault_.maps) return Os::MapRead(fd, offset, size);  // NOLINT(bugprone-parent-virtual-call)
  return Fails(OsCall::kMapRead) ? nullptr : ForwardingOs::MapRead(fd, offset, size);
}

// A failed unmap leaves the pages mapped, as a real one would.
int FaultyOs::Unmap(const void* address, std::size_t size) {
  return Fails(OsCall::kUnmap) ? -1 : ForwardingOs::Unmap(address, size);
}

int FaultyOs::OpenDirectory(const std::string& path) {
  if (Fails(OsCall::kOpenDirectory)) return -1;
  const int directory = ForwardingOs::OpenDirectory(path);
  // Directory handles are kept apart from writable_, and just those really opened are entered.
  if (directory >= 0) directories_.insert(directory);
  return directory;
}

int FaultyOs::OpenDirectoryBeneath(int directory, const std::string& relative) {
  if (Fails(OsCall::kOpenDirectoryBeneath)) return -1;
  const int opened = ForwardingOs::OpenDirectoryBeneath(directory, relative);
  if (opened >= 0) directories_.insert(opened);
  return opened;
}

int FaultyOs::CloseDirectory(int directory) {
  const bool failed = Fails(OsCall::kCloseDirectory);
  const int error = errno;
  // The handle is closed even when a failure is injected, as in Close, so the fault itself leaks
  // nothing. The injected errno is again saved across the real call.
  const int result = ForwardingOs::CloseDirectory(directory);
  directories_.erase(directory);
  if (failed) {
    errno = error;
    return -1;
  }
  return result;
}

int FaultyOs::OpenAt(int directory, const std::string& name, int flags, mode_t mode) {
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  if (Fails(OsCall::kOpenAt, writable)) return -1;
  const int fd = ForwardingOs::OpenAt(directory, name, flags, mode);
  // Recorded just as in Open, so later reads, writes and the close of this descriptor are logged
  // with its mode.
  Opened(fd, writable);
  return fd;
}

int FaultyOs::StatAt(int directory, const std::string& name, struct stat& info) {
  return Fails(OsCall::kStatAt) ? -1 : ForwardingOs::StatAt(directory, name, info);
}

int FaultyOs::AccessAt(int directory, const std::string& name, int mode) {
  return Fails(OsCall::kAccessAt) ? -1 : ForwardingOs::AccessAt(directory, name, mode);
}

int FaultyOs::MakeDirectoryAt(int directory, const std::string& name, mode_t mode) {
  return Fails(OsCall::kMakeDirectoryAt) ? -1
                                         : ForwardingOs::MakeDirectoryAt(directory, name, mode);
}

int FaultyOs::RenameAt(int directory, const std::string& from, const std::string& to) {
  // An injected failure leaves both names as they were, since the real rename is not reached.
  return Fails(OsCall::kRenameAt) ? -1 : ForwardingOs::RenameAt(directory, from, to);
}

int FaultyOs::UnlinkAt(int directory, const std::string& name) {
  // On an injected failure the entry stays in the directory, so a caller's cleanup can leave a
  // file behind.
  return Fails(OsCall::kUnlinkAt) ? -1 : ForwardingOs::UnlinkAt(directory, name);
}

int FaultyOs::SyncDirectory(int directory) {
  return Fails(OsCall::kSyncDirectory) ? -1 : ForwardingOs::SyncDirectory(directory);
}

}  // namespace romcarve::test

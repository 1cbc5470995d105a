/*
 * Carries out the file operations of Os by handing them to the POSIX calls of the host, whose
 * results and errno reach the caller largely as they are. Plain opens, reads, writes and syncs go
 * through RetryOnInterrupt, so that a signal does not pass for a failure. OpenDirectoryBeneath
 * lets openat2 resolve a whole relative path at once and turns to OpenDirectoryStepwise where the
 * kernel refuses that call, which one flag remembers for the whole process. The descriptor it
 * returns then serves the calls ending in At, until CloseDirectory ends it.
 */
#include "files/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "files/names.h"

#if defined(__linux__)
#include <sys/syscall.h>
#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif
#endif

namespace romcarve {

namespace {

// For calls that can simply be made again after EINTR. The closes are left out on purpose-built
// grounds: Linux has already freed the descriptor when close reports EINTR, and a second close
// could hit one that another thread has just been given.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

#if defined(__linux__) && defined(SYS_openat2)
// Kernels before 5.6 have no openat2; once it is known missing, it is not asked for again.
std::atomic<bool> openat2_missing{false};
#endif

// A link last on the path fails an O_DIRECTORY | O_NOFOLLOW open as no directory: it is told as
// the link it is, as a link anywhere before it is.
int LinkAsLoop(int directory, const char* path, int error) {
  // Only ENOTDIR is looked at again, without following the link: a link gives ELOOP, while a
  // regular file keeps ENOTDIR. The error travels as a value because fstatat may itself overwrite
  // errno.
  struct stat info {};
  if (error == ENOTDIR && ::fstatat(directory, path, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    return ELOOP;
  }
  return error;
}

}  // namespace

int PosixOs::OpenDirectory(const std::string& path) {
  return RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

int PosixOs::OpenDirectoryBeneath(int directory, const std::string& relative) {
#if defined(__linux__) && defined(SYS_openat2)
  // Any ".." is refused up front, even one that would stay inside, as in "a/../b". RESOLVE_BENEATH
  // alone would let that one through, whereas the stepwise walk refuses it, so the answer would
  // depend on the kernel.
  const std::vector<std::string> parts = PathComponents(relative);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    errno = EXDEV;
    return -1;
  }
  // Relaxed order is enough, as the flag guards no other data: a thread that reads it too early
  // makes one more refused call and then falls back as well.
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // An empty path is an error to the kernel, so the directory itself is asked for as ".", which
    // yields a new descriptor for it.
    const char* path = relative.empty() ? "." : relative.c_str();
    const auto fd = RetryOnInterrupt([&] {
      return static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof how));
    });
    // Refused by a seccomp filter or an older kernel: the walk below gives the same guarantee.
    if (fd >= 0) return fd;
    // Any other error is a real answer about the path. Falling through for it would repeat the
    // failure and switch openat2 off for the rest of the process.
    if (errno != ENOSYS && errno != EPERM) {
      errno = LinkAsLoop(directory, path, errno);
      return -1;
    }
    openat2_missing.store(true, std::memory_order_relaxed);
  }
#endif
  return OpenDirectoryStepwise(directory, relative);
}

// Holds at most one descriptor of its own at a time. For "a/b" it opens a under directory, opens b
// under a, closes a and returns b; the caller's directory is never closed here.
int PosixOs::OpenDirectoryStepwise(int directory, const std::string& relative) {
  int current = -1;
  auto open_next = [&](const char* part) {
    // Until the first component is open, the start is the caller's descriptor, which current must
    // not take over, since current gets closed.
    const int at = current >= 0 ? current : directory;
    const int next = RetryOnInterrupt(
        [&] { return ::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    // The error is worked out while the parent is still open, because LinkAsLoop looks the name up
    // in it, and is put back into errno after the close, which may change it.
    const int error = next < 0 ? LinkAsLoop(at, part, errno) : 0;
    if (current >= 0) ::close(current);
    current = next;
    errno = error;
    return next >= 0;
  };
  for (const std::string& part : PathComponents(relative)) {
    if (part == "..") {
      if (current >= 0) ::close(current);
      errno = EXDEV;
      return -1;
    }
    if (!open_next(part.c_str())) return -1;
  }
  // No components means the directory itself: it is opened anew, so that the caller can close the
  // result without losing its own handle.
  if (current < 0) open_next(".");
  return current;
}

int PosixOs::CloseDirectory(int directory) { return ::close(directory); }

std::optional<FileIdentity> PosixOs::IdentifyDirectory(int directory) {
  return Identify(directory);
}

// O_NOFOLLOW is added whatever flags the caller gives, so a link under this name fails with ELOOP
// instead of leading out of the directory.
int PosixOs::OpenAt(int directory, const std::string& name, int flags, mode_t mode) {
  return RetryOnInterrupt(
      [&] { return ::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
}

int PosixOs::StatAt(int directory, const std::string& name, struct stat& info) {
  return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
}

int PosixOs::AccessAt(int directory, const std::string& name, int mode) {
  return ::faccessat(directory, name.c_str(), mode, 0);
}

int PosixOs::MakeDirectoryAt(int directory, const std::string& name, mode_t mode) {
  return ::mkdirat(directory, name.c_str(), mode);
}

int PosixOs::RenameAt(int directory, const std::string& from, const std::string& to) {
  return ::renameat(directory, from.c_str(), directory, to.c_str());
}

// Without AT_REMOVEDIR this removes files and links but no directories.
int PosixOs::UnlinkAt(int directory, const std::string& name) {
  return ::unlinkat(directory, name.c_str(), 0);
}

int PosixOs::Open(const std::string& path, int flags, mode_t mode) {
  return RetryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

int PosixOs::Close(int fd) { return ::close(fd); }

int PosixOs::Fstat(int fd, struct stat& info) { return ::fstat(fd, &info); }

int PosixOs::Stat(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info);
}

int PosixOs::Lstat(const std::string& path, struct stat& info) {
  return ::lstat(path.c_str(), &info);
}

std::int64_t PosixOs::Pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  return RetryOnInterrupt([&] {
    return static_cast<std::int64_t>(::pread(fd, data, size, static_cast<off_t>(offset)));
  });
}

std::int64_t PosixOs::Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  return RetryOnInterrupt([&] {
    return static_cast<std::int64_t>(::pwrite(fd, data, size, static_cast<off_t>(offset)));
  });
}

// May write fewer bytes than asked, as Pread and Pwrite may transfer fewer; the caller has to go
// on from the count returned.
std::int64_t PosixOs::Write(int fd, const void* data, std::size_t size) {
  return RetryOnInterrupt([&] { return static_cast<std::int64_t>(::write(fd, data, size)); });
}

int PosixOs::Fsync(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); });
}

int PosixOs::SyncDirectory(int directory) {
  const int synced = RetryOnInterrupt([&] { return ::fsync(directory); });
  // A file system that cannot flush a directory (some network and FUSE ones) keeps its names as
  // it keeps them.
  return synced != 0 && errno == EINVAL ? 0 : synced;
}

int PosixOs::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixOs::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

// mkostemp replaces the trailing XXXXXX inside the string's own buffer, so the caller reads the
// chosen name from path_template afterwards. The length does not change.
int PosixOs::MakeTemporary(std::string& path_template) {
  return ::mkostemp(path_template.data(), O_CLOEXEC);
}

int PosixOs::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int PosixOs::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

int PosixOs::Access(const std::string& path, int mode) { return ::access(path.c_str(), mode); }

std::optional<std::string> PosixOs::ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long target silently, so a full buffer may mean a cut one. A target of 300
    // bytes fills the first 256, the buffer doubles to 512, and the second call returns 300, which
    // fits.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

int PosixOs::MakeDirectory(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode);
}

// Names come in the order readdir gives them, unsorted, with "." and ".." among them where the
// directory reports these.
std::optional<std::vector<std::string>> PosixOs::ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    // Only errno tells the end of the entries from a failed read.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  // Saved before closedir, which may set errno itself. A failed read drops the names gathered so
  // far rather than passing off a partial list as whole.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return names;
}

// The offset must be a multiple of the page size, or mmap fails. MAP_FAILED is not a null pointer,
// hence the translation to the nullptr callers test for.
const void* PosixOs::MapRead(int fd, std::int64_t offset, std::size_t size) {
  // Shared and faulted in as touched: with the file's pages cached, both cost the kernel less than
  // a private mapping or one populated up front.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  return address == MAP_FAILED ? nullptr : address;
}

int PosixOs::Unmap(const void* address, std::size_t size) {
  // munmap takes no pointer to const, though it writes nothing through it.
  return ::munmap(const_cast<void*>(address), size);
}

void PosixOs::StartWriteback([[maybe_unused]] int fd, [[maybe_unused]] std::int64_t offset,
                             [[maybe_unused]] std::int64_t size) {
#if defined(__linux__)
  // Queued for the disk, not waited for; what fails there, the Fsync reports.
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace romcarve

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/posix_compat.h"

// Positions past 4 GiB reach pread and pwrite whole only with a 64-bit off_t: 32-bit hosts need
// _FILE_OFFSET_BITS=64, which the build sets.
static_assert(sizeof(off_t) == 8, "off_t must have 64 bits");

namespace romcarve {

// Two names of one file lead to the same identity, whatever links or spellings they take.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The host operations the file layer needs, POSIX-shaped: a failed call returns -1 (or nullopt)
// and leaves the reason in errno. A test double can fail any of them on purpose.
class Os {
 public:
  Os() = default;
  Os(const Os&) = delete;
  Os& operator=(const Os&) = delete;
  virtual ~Os() = default;

  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual int Close(int fd) = 0;
  virtual int Fstat(int fd, struct stat& info) = 0;
  virtual int Stat(const std::string& path, struct stat& info) = 0;
  virtual int Lstat(const std::string& path, struct stat& info) = 0;
  virtual std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) = 0;
  virtual std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) = 0;
  // Writes at the file's own position: for a pipe or a device of characters, which has no
  // other. By default the host has none of them (ESPIPE).
  virtual std::int64_t Write(int fd, const void* data, std::size_t size);
  virtual int Fsync(int fd) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
  // Creates a new file from a mkstemp() template, which it completes in place.
  virtual int MakeTemporary(std::string& path_template) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeDirectory(const std::string& path, mode_t mode) = 0;
  virtual int Access(const std::string& path, int mode) = 0;
  virtual std::optional<std::string> ReadLink(const std::string& path) = 0;
  virtual std::optional<std::vector<std::string>> ListDirectory(const std::string& path) = 0;
  // A new file of the system's temporary directory, open for reading and writing, that no name
  // leads to: nothing else can reach it, and it is gone once closed, however the run ends.
  // `directory` gets that directory, for messages. By default an unnamed file (O_TMPFILE) of
  // $TMPDIR, else /tmp, or one whose name is removed at once.
  virtual int OpenScratch(std::string& directory);
  // Maps `size` bytes of an open file from `offset` on (a multiple of kMapAlignment) for reading;
  // nullptr when it cannot. By default nothing can be mapped, and the file is read instead.
  virtual const void* MapRead(int fd, std::int64_t offset, std::size_t size);
  // Unmaps whole pages of what MapRead mapped.
  virtual int Unmap(const void* address, std::size_t size);
  // Asks the host to start writing `size` bytes from `offset` on to the disk now, so that a later
  // Fsync has less left to wait for. Only advice: it reports nothing, and by default does nothing.
  virtual void StartWriteback(int fd, std::int64_t offset, std::int64_t size);
  // By default the device and inode number; hosts whose stat cannot hold them override these.
  virtual std::optional<FileIdentity> Identify(int fd);
  virtual std::optional<FileIdentity> IdentifyPath(const std::string& path);

  // Directories held open, so that what is checked in one is what is used: a name given with a
  // directory handle is one component of it, and a link there is never followed (a link is
  // ELOOP for OpenAt and OpenDirectoryBeneath, and StatAt tells it as a link). A host that holds
  // no directory open gets these by path, names joined to the directory's path, so that between
  // a check and a use a swapped directory still leads elsewhere there.
  //
  // The directory `path` names, links followed.
  virtual int OpenDirectory(const std::string& path);
  // The directory `relative` names under `directory`: every component a directory, no link, no
  // "..".
  virtual int OpenDirectoryBeneath(int directory, const std::string& relative);
  virtual int CloseDirectory(int directory);
  virtual std::optional<FileIdentity> IdentifyDirectory(int directory);
  virtual int OpenAt(int directory, const std::string& name, int flags, mode_t mode);
  virtual int StatAt(int directory, const std::string& name, struct stat& info);
  virtual int AccessAt(int directory, const std::string& name, int mode);
  virtual int MakeDirectoryAt(int directory, const std::string& name, mode_t mode);
  virtual int RenameAt(int directory, const std::string& from, const std::string& to);
  virtual int UnlinkAt(int directory, const std::string& name);
  // Puts what was done to the directory's names (a rename, a new directory) on the disk, as Fsync
  // does a file's bytes. By default nothing: a host that holds no directory open commits a rename
  // itself (Windows, asked to write it through) or keeps nothing past a power cut (the page).
  virtual int SyncDirectory(int directory);
  // True when the handles are the host's descriptors, which a signal handler can use.
  [[nodiscard]] virtual bool HoldsDirectories() const { return false; }

 private:
  // The directories of the handles by path, for hosts that hold none open.
  std::string PathAt(int directory, const std::string& name);
  std::mutex directories_mutex_;
  std::vector<std::string> directories_;
};

// Where a mapping may start, and in which steps it may be unmapped: a multiple of every page size
// the hosts use.
inline constexpr std::size_t kMapAlignment = std::size_t{64} << 10;

inline const void* Os::MapRead(int /*fd*/, std::int64_t /*offset*/, std::size_t /*size*/) {
  errno = ENODEV;
  return nullptr;
}

inline int Os::Unmap(const void* /*address*/, std::size_t /*size*/) {
  errno = EINVAL;
  return -1;
}

inline void Os::StartWriteback(int /*fd*/, std::int64_t /*offset*/, std::int64_t /*size*/) {}

inline std::int64_t Os::Write(int /*fd*/, const void* /*data*/, std::size_t /*size*/) {
  errno = ESPIPE;
  return -1;
}

// Writes all of `bytes` at `offset`, however many calls Pwrite takes for them; 0, or the errno
// of the failure (ENOSPC for a write that took nothing).
inline int PwriteAll(Os& os, int fd, std::span<const std::uint8_t> bytes, std::int64_t offset) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int64_t written = os.Pwrite(fd, bytes.data() + done, bytes.size() - done,
                                           offset + static_cast<std::int64_t>(done));
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// Completes a mkstemp() template with the names counted from `next` on, creating the first that
// does not exist yet: for file systems of the program's own, which have no mkstemp().
inline int MakeCountedTemporary(Os& os, std::string& path_template, std::uint64_t& next) {
  constexpr std::string_view kLetters =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (!path_template.ends_with("XXXXXX")) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t tail = path_template.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t number = next++;
    for (std::size_t i = 0; i < 6; ++i) {
      path_template[tail + i] = kLetters[static_cast<std::size_t>(number % kLetters.size())];
      number /= kLetters.size();
    }
    const int fd = os.Open(path_template, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

inline std::optional<FileIdentity> Os::Identify(int fd) {
  struct stat info {};
  if (Fstat(fd, info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

inline std::optional<FileIdentity> Os::IdentifyPath(const std::string& path) {
  struct stat info {};
  if (Stat(path, info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// The real host.
class PosixOs final : public Os {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat& info) override;
  int Stat(const std::string& path, struct stat& info) override;
  int Lstat(const std::string& path, struct stat& info) override;
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override;
  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override;
  std::int64_t Write(int fd, const void* data, std::size_t size) override;
  int Fsync(int fd) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int MakeTemporary(std::string& path_template) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDirectory(const std::string& path, mode_t mode) override;
  int Access(const std::string& path, int mode) override;
  std::optional<std::string> ReadLink(const std::string& path) override;
  std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override;
  const void* MapRead(int fd, std::int64_t offset, std::size_t size) override;
  int Unmap(const void* address, std::size_t size) override;
  void StartWriteback(int fd, std::int64_t offset, std::int64_t size) override;
  int OpenDirectory(const std::string& path) override;
  int OpenDirectoryBeneath(int directory, const std::string& relative) override;
  int CloseDirectory(int directory) override;
  std::optional<FileIdentity> IdentifyDirectory(int directory) override;
  int OpenAt(int directory, const std::string& name, int flags, mode_t mode) override;
  int StatAt(int directory, const std::string& name, struct stat& info) override;
  int AccessAt(int directory, const std::string& name, int mode) override;
  int MakeDirectoryAt(int directory, const std::string& name, mode_t mode) override;
  int RenameAt(int directory, const std::string& from, const std::string& to) override;
  int UnlinkAt(int directory, const std::string& name) override;
  int SyncDirectory(int directory) override;
  [[nodiscard]] bool HoldsDirectories() const override { return true; }
  // OpenDirectoryBeneath where the kernel has no openat2: one component after another.
  static int OpenDirectoryStepwise(int directory, const std::string& relative);
};

}  // namespace romcarve

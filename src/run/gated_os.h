// The host as the batch's workers see it: every call passes to the caller's Os until the batch
// closes the gate, and fails with EIO from then on. A worker left behind in a call when the
// batch ends without it then touches nothing of its caller's once that call returns: it writes
// no image after the batch has said how it ended.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "files/os.h"

namespace romcarve {

class GatedOs final : public Os {
 public:
  explicit GatedOs(Os& os) : os_(os) {}

  // Lets no further call through, and waits a little for those under way (a stuck one may
  // never return: the caller's Os must then stay, as the process's own host does).
  void Shut(std::chrono::milliseconds wait) {
    open_.store(false);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (passing_.load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    return Pass(-1, [&] { return os_.Open(path, flags, mode); });
  }
  int Close(int fd) override {
    return Pass(-1, [&] { return os_.Close(fd); });
  }
  int Fstat(int fd, struct stat& info) override {
    return Pass(-1, [&] { return os_.Fstat(fd, info); });
  }
  int Stat(const std::string& path, struct stat& info) override {
    return Pass(-1, [&] { return os_.Stat(path, info); });
  }
  int Lstat(const std::string& path, struct stat& info) override {
    return Pass(-1, [&] { return os_.Lstat(path, info); });
  }
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override {
    return Pass(std::int64_t{-1}, [&] { return os_.Pread(fd, data, size, offset); });
  }
  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override {
    return Pass(std::int64_t{-1}, [&] { return os_.Pwrite(fd, data, size, offset); });
  }
  std::int64_t Write(int fd, const void* data, std::size_t size) override {
    return Pass(std::int64_t{-1}, [&] { return os_.Write(fd, data, size); });
  }
  int Fsync(int fd) override {
    return Pass(-1, [&] { return os_.Fsync(fd); });
  }
  int Fchmod(int fd, mode_t mode) override {
    return Pass(-1, [&] { return os_.Fchmod(fd, mode); });
  }
  int Fchown(int fd, uid_t owner, gid_t group) override {
    return Pass(-1, [&] { return os_.Fchown(fd, owner, group); });
  }
  int MakeTemporary(std::string& path_template) override {
    return Pass(-1, [&] { return os_.MakeTemporary(path_template); });
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Pass(-1, [&] { return os_.Rename(from, to); });
  }
  int Unlink(const std::string& path) override {
    return Pass(-1, [&] { return os_.Unlink(path); });
  }
  int MakeDirectory(const std::string& path, mode_t mode) override {
    return Pass(-1, [&] { return os_.MakeDirectory(path, mode); });
  }
  int Access(const std::string& path, int mode) override {
    return Pass(-1, [&] { return os_.Access(path, mode); });
  }
  std::optional<std::string> ReadLink(const std::string& path) override {
    return Pass(std::optional<std::string>(), [&] { return os_.ReadLink(path); });
  }
  std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
    return Pass(std::optional<std::vector<std::string>>(), [&] { return os_.ListDirectory(path); });
  }
  int OpenScratch(std::string& directory) override {
    return Pass(-1, [&] { return os_.OpenScratch(directory); });
  }
  const void* MapRead(int fd, std::int64_t offset, std::size_t size) override {
    return Pass(static_cast<const void*>(nullptr), [&] { return os_.MapRead(fd, offset, size); });
  }
  int Unmap(const void* address, std::size_t size) override {
    return Pass(-1, [&] { return os_.Unmap(address, size); });
  }
  void StartWriteback(int fd, std::int64_t offset, std::int64_t size) override {
    (void)Pass(0, [&] {
      os_.StartWriteback(fd, offset, size);
      return 0;
    });
  }
  std::optional<FileIdentity> Identify(int fd) override {
    return Pass(std::optional<FileIdentity>(), [&] { return os_.Identify(fd); });
  }
  std::optional<FileIdentity> IdentifyPath(const std::string& path) override {
    return Pass(std::optional<FileIdentity>(), [&] { return os_.IdentifyPath(path); });
  }
  int OpenDirectory(const std::string& path) override {
    return Pass(-1, [&] { return os_.OpenDirectory(path); });
  }
  int OpenDirectoryBeneath(int directory, const std::string& relative) override {
    return Pass(-1, [&] { return os_.OpenDirectoryBeneath(directory, relative); });
  }
  int CloseDirectory(int directory) override {
    return Pass(-1, [&] { return os_.CloseDirectory(directory); });
  }
  std::optional<FileIdentity> IdentifyDirectory(int directory) override {
    return Pass(std::optional<FileIdentity>(), [&] { return os_.IdentifyDirectory(directory); });
  }
  int OpenAt(int directory, const std::string& name, int flags, mode_t mode) override {
    return Pass(-1, [&] { return os_.OpenAt(directory, name, flags, mode); });
  }
  int StatAt(int directory, const std::string& name, struct stat& info) override {
    return Pass(-1, [&] { return os_.StatAt(directory, name, info); });
  }
  int AccessAt(int directory, const std::string& name, int mode) override {
    return Pass(-1, [&] { return os_.AccessAt(directory, name, mode); });
  }
  int MakeDirectoryAt(int directory, const std::string& name, mode_t mode) override {
    return Pass(-1, [&] { return os_.MakeDirectoryAt(directory, name, mode); });
  }
  int RenameAt(int directory, const std::string& from, const std::string& to) override {
    return Pass(-1, [&] { return os_.RenameAt(directory, from, to); });
  }
  int UnlinkAt(int directory, const std::string& name) override {
    return Pass(-1, [&] { return os_.UnlinkAt(directory, name); });
  }
  int SyncDirectory(int directory) override {
    return Pass(-1, [&] { return os_.SyncDirectory(directory); });
  }
  [[nodiscard]] bool HoldsDirectories() const override { return os_.HoldsDirectories(); }

 private:
  template <typename Result, typename Call>
  Result Pass(Result failed, Call call) {
    ++passing_;
    if (!open_.load()) {
      --passing_;
      errno = EIO;
      return failed;
    }
    Result result = call();
    const int error = errno;
    --passing_;
    errno = error;
    return result;
  }

  Os& os_;
  std::atomic<bool> open_{true};
  std::atomic<int> passing_{0};
};

}  // namespace romcarve

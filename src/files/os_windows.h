#pragma once

#include "files/os.h"

namespace romcarve {

// The Windows host: wide-character Win32 calls on UTF-8 names, 64-bit offsets, descriptors of the
// C runtime over Win32 handles, and file identity from the volume serial number and file index.
// Not-found and already-exists failures leave ENOENT and EEXIST in errno; every other failure
// leaves HostErrno() of the system error code, which ErrorFromErrno turns into its number.
class WindowsOs final : public Os {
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
  int OpenScratch(std::string& directory) override;
  std::optional<FileIdentity> Identify(int fd) override;
  std::optional<FileIdentity> IdentifyPath(const std::string& path) override;
};

}  // namespace romcarve

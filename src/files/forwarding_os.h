// The real host, call for call: a host that differs in a few calls (a test double, the library's
// host that maps nothing) derives from it and overrides what it changes.
#pragma once

#include "files/os.h"

namespace romcarve {

class ForwardingOs : public Os {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return real_.Open(path, flags, mode);
  }
  int Close(int fd) override { return real_.Close(fd); }
  int Fstat(int fd, struct stat& info) override { return real_.Fstat(fd, info); }
  int Stat(const std::string& path, struct stat& info) override { return real_.Stat(path, info); }
  int Lstat(const std::string& path, struct stat& info) override { return real_.Lstat(path, info); }
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override {
    return real_.Pread(fd, data, size, offset);
  }
  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override {
    return real_.Pwrite(fd, data, size, offset);
  }
  std::int64_t Write(int fd, const void* data, std::size_t size) override {
    return real_.Write(fd, data, size);
  }
  int Fsync(int fd) override { return real_.Fsync(fd); }
  void StartWriteback(int fd, std::int64_t offset, std::int64_t size) override {
    real_.StartWriteback(fd, offset, size);
  }
  int Fchmod(int fd, mode_t mode) override { return real_.Fchmod(fd, mode); }
  int Fchown(int fd, uid_t owner, gid_t group) override { return real_.Fchown(fd, owner, group); }
  int MakeTemporary(std::string& path_template) override {
    return real_.MakeTemporary(path_template);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return real_.Rename(from, to);
  }
  int Unlink(const std::string& path) override { return real_.Unlink(path); }
  int MakeDirectory(const std::string& path, mode_t mode) override {
    return real_.MakeDirectory(path, mode);
  }
  int Access(const std::string& path, int mode) override { return real_.Access(path, mode); }
  std::optional<std::string> ReadLink(const std::string& path) override {
    return real_.ReadLink(path);
  }
  std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
    return real_.ListDirectory(path);
  }
  const void* MapRead(int fd, std::int64_t offset, std::size_t size) override {
    return real_.MapRead(fd, offset, size);
  }
  int Unmap(const void* address, std::size_t size) override { return real_.Unmap(address, size); }
  int OpenDirectory(const std::string& path) override { return real_.OpenDirectory(path); }
  int OpenDirectoryBeneath(int directory, const std::string& relative) override {
    return real_.OpenDirectoryBeneath(directory, relative);
  }
  int CloseDirectory(int directory) override { return real_.CloseDirectory(directory); }
  std::optional<FileIdentity> IdentifyDirectory(int directory) override {
    return real_.IdentifyDirectory(directory);
  }
  int OpenAt(int directory, const std::string& name, int flags, mode_t mode) override {
    return real_.OpenAt(directory, name, flags, mode);
  }
  int StatAt(int directory, const std::string& name, struct stat& info) override {
    return real_.StatAt(directory, name, info);
  }
  int AccessAt(int directory, const std::string& name, int mode) override {
    return real_.AccessAt(directory, name, mode);
  }
  int MakeDirectoryAt(int directory, const std::string& name, mode_t mode) override {
    return real_.MakeDirectoryAt(directory, name, mode);
  }
  int RenameAt(int directory, const std::string& from, const std::string& to) override {
    return real_.RenameAt(directory, from, to);
  }
  int UnlinkAt(int directory, const std::string& name) override {
    return real_.UnlinkAt(directory, name);
  }
  int SyncDirectory(int directory) override { return real_.SyncDirectory(directory); }
  [[nodiscard]] bool HoldsDirectories() const override { return true; }

 private:
  // Held by value, so each forwarding host has a real host of its own that lives exactly as long
  // as it does. Directory numbers from one must not be used with another.
  PosixOs real_;
};

// The real host as a file system that maps nothing: every file is read, so that no file that
// shrinks while mapped can raise SIGBUS.
class ReadingOs : public ForwardingOs {
 public:
  // Naming Os skips the override in ForwardingOs, and with it real_, and runs the base class's own
  // version. A plain MapRead call here would call itself without end.
  const void* MapRead(int fd, std::int64_t offset, std::size_t size) override {
    return Os::MapRead(fd, offset, size);  // NOLINT(bugprone-parent-virtual-call)
  }
};

}  // namespace romcarve

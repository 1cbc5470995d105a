// A file system in memory behind the tool's host interface, so that a whole run can be repeated
// millions of times (fuzzing) without a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/os.h"

namespace romcarve::test {

// Directories, regular files and symbolic links, with the errno values POSIX gives for the calls
// the tool makes. A relative path is taken from "/". The caller acts as root: permission bits are
// kept and reported but refuse nothing, as on a real host for root. Not thread-safe.
class MemoryOs final : public Os {
 public:
  using Bytes = std::vector<std::uint8_t>;

  enum class Kind { kDirectory, kFile, kSymlink };

  // A view of one entry, valid until the next call that changes the tree.
  struct Entry {
    Kind kind = Kind::kFile;
    mode_t permissions = 0;
    ino_t inode = 0;
    const Bytes* bytes = nullptr;  // regular files
    std::string link;              // symbolic links
  };

  MemoryOs();
  ~MemoryOs() override;

  // Setup; missing parent directories are made.
  void AddDirectory(const std::string& path, mode_t permissions = 0755);
  void AddFile(const std::string& path, Bytes bytes, mode_t permissions = 0644);
  void AddSymlink(const std::string& path, std::string target);

  // Every entry but the root, by absolute path.
  [[nodiscard]] std::map<std::string, Entry> Tree() const;
  [[nodiscard]] std::size_t OpenDescriptors() const noexcept { return descriptors_.size(); }

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat& info) override;
  int Stat(const std::string& path, struct stat& info) override;
  int Lstat(const std::string& path, struct stat& info) override;
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override;
  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override;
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

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct Resolved;
  struct Descriptor {
    NodePtr node;
    bool readable = false;
    bool writable = false;
  };

  NodePtr NewNode(Kind kind, mode_t permissions);
  // Sets errno and returns nullopt when a directory on the way is missing or no directory.
  std::optional<Resolved> Resolve(const std::string& path, bool follow_last) const;
  NodePtr Parent(const std::string& path);  // made when missing
  Descriptor* Find(int fd);
  static void Fill(const Node& node, struct stat& info);

  NodePtr root_;
  std::map<int, Descriptor> descriptors_;
  int next_fd_ = 3;
  ino_t next_inode_ = 1;
  std::uint64_t next_temporary_ = 0;
};

}  // namespace romcarve::test

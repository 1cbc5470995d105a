// The host of a run in the browser's worker: a tree of directories below the working one, that
// holds the files the user gave, read where they lie through the worker, and the files and
// directories a run makes, whose bytes the worker keeps outside the WebAssembly memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/os.h"

namespace romcarve {

class WebOs final : public Os {
 public:
  // An empty working directory.
  WebOs();
  // The worker's File 0, of `source_size` bytes, named `source_name` in the working directory;
  // an empty directory of that name where the File is a folder.
  WebOs(const std::string& source_name, std::int64_t source_size);
  ~WebOs() override;

  // The worker's File `index` at `path`, relative to the working directory, and the directories
  // on the way to it; false (errno set) where the path cannot be made.
  bool AddSource(const std::string& path, int index, std::int64_t size);
  // An empty directory given by the user, such as a folder with nothing in it.
  bool AddDirectory(const std::string& path);

  // A file written by the run that is still there: the worker holds its bytes under `id`.
  struct Written {
    std::string name;
    int id = 0;
    std::int64_t size = 0;
    std::int64_t origin = -1;  // where in the source its first bytes were read, for the picture
  };
  // Every regular file of the working directory but a source, in the order the files got their
  // names.
  [[nodiscard]] std::vector<Written> Files() const;
  // Every regular file below the directory `path` names, by its path from there, in byte order.
  [[nodiscard]] std::vector<Written> FilesBelow(const std::string& path) const;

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
  // A file of no name whose bytes the worker keeps, as a written file's: an archive's member on
  // its way through the search, outside the WebAssembly memory.
  int OpenScratch(std::string& directory) override;

 private:
  struct Node {
    int id = 0;       // the worker's key for the bytes of a written file
    int source = -1;  // the worker's File, for a source
    bool directory = false;
    bool linked = false;  // a name leads to it
    int parent = 0;
    std::map<std::string, int> entries;  // of a directory: name -> node id
    mode_t permissions = 0;
    std::int64_t size = 0;
    std::uint64_t named = 0;   // when it got its current name, for Files()
    std::int64_t origin = -1;  // the source position read last before its first write
  };
  struct Descriptor {
    int node = 0;
    bool readable = false;
    bool writable = false;
  };
  // Where a path leads: the directory that holds its last name, and what that name is there (0
  // for nothing yet). A path that ends in the directory itself has an empty name.
  struct Place {
    int parent = 0;
    std::string name;
    int node = 0;
  };

  std::optional<Place> Resolve(const std::string& path) const;
  Node& Make(const Place& place, bool directory, mode_t mode);
  Descriptor* FindDescriptor(int fd);
  void Fill(const Node& node, struct stat& info) const;
  void Release(int node);  // drops the bytes of a node no name or descriptor refers to

  std::map<int, Node> nodes_;  // by id
  std::map<int, Descriptor> descriptors_;
  int next_fd_ = 3;
  int next_node_ = 1;
  std::uint64_t next_named_ = 1;
  std::uint64_t next_temporary_ = 0;
  std::int64_t last_read_ = -1;  // images are copied: a read of the source, then its write
};

}  // namespace romcarve

/*
 * Serves a browser run's file calls from a tree of nodes in memory, while the worker holds the
 * bytes. Paths go through Resolve to a Place and on to a node id; open files reach the same ids
 * through descriptors_. Reads and writes then cross to the worker, by source index for the user's
 * files and by node id for those the run made. A node lives while a name or a descriptor refers to
 * it, and Release drops it once the last of these has gone.
 */
#include "files/os_web.h"

#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/names.h"

// The worker's side of the file layer (Module.romcarveHost in web/worker.js). Positions cross
// as BigInt (-sWASM_BIGINT), so that none is cut to 32 bits on the way. A count comes back, or
// one of the failures below as a negative number.
// NOLINTBEGIN
EM_JS(int, romcarve_host_source_is_folder, (),
      { return Module.romcarveHost.sourceIsFolder() ? 1 : 0; });
EM_JS(int, romcarve_host_source_probe, (int index),
      { return Module.romcarveHost.sourceProbe(index); });
// JavaScript gets pointers and sizes as signed 32-bit numbers, so one from 2 GiB up arrives
// negative; >>> 0 makes it unsigned again: -2147483648 becomes 2147483648.
EM_JS(int, romcarve_host_source_read, (int index, void* data, size_t size, int64_t offset),
      { return Module.romcarveHost.sourceRead(index, HEAPU8, data >>> 0, size >>> 0, offset); });
EM_JS(int, romcarve_host_read, (int id, void* data, size_t size, int64_t offset),
      { return Module.romcarveHost.read(id, HEAPU8, data >>> 0, size >>> 0, offset); });
EM_JS(int, romcarve_host_write, (int id, const void* data, size_t size, int64_t offset),
      { return Module.romcarveHost.write(id, HEAPU8, data >>> 0, size >>> 0, offset); });
EM_JS(void, romcarve_host_truncate, (int id), { Module.romcarveHost.truncate(id); });
EM_JS(void, romcarve_host_forget, (int id), { Module.romcarveHost.forget(id); });
// NOLINTEND

namespace romcarve {

namespace {

constexpr int kNotFound = -1;     // the File is gone
constexpr int kNotReadable = -2;  // the browser may no longer read it
constexpr int kNoRoom = -4;       // the worker could not keep the bytes
// Make takes these bits off the mode of a new node, as a umask would: 0666 becomes 0644, 0777
// becomes 0755.
constexpr mode_t kUmask = 022;
// Node ids start here, which leaves 0 free to mean that a name has no node yet.
constexpr int kRoot = 1;
// As Linux has them, so that a name too long is refused as the native program refuses it.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kPathMax = 4096;

template <typename T>
T Fail(int error, T result) {
  errno = error;
  return result;
}

// Turns the worker's answer into a POSIX result: a count from 0 up passes unchanged, a negative
// code becomes -1 with errno set. The caller picks the errno for an unreadable File: EACCES while
// opening, EIO once reading. A code without a case, such as -3, gives EIO.
std::int64_t HostCount(int result, int when_unreadable) {
  if (result >= 0) return result;
  switch (result) {
    case kNotFound:
      return Fail(ENOENT, std::int64_t{-1});
    case kNotReadable:
      return Fail(when_unreadable, std::int64_t{-1});
    case kNoRoom:
      return Fail(ENOSPC, std::int64_t{-1});
    default:
      return Fail(EIO, std::int64_t{-1});
  }
}

}  // namespace

// The root is linked although no entry names it, and it is its own parent: ".." stays there, and a
// climb through the parents has to stop at kRoot by itself.
WebOs::WebOs() {
  Node& root = nodes_[kRoot];
  root.id = kRoot;
  root.directory = true;
  root.linked = true;
  root.parent = kRoot;
  root.permissions = 0755;
}

WebOs::WebOs(const std::string& source_name, std::int64_t source_size) : WebOs() {
  // A folder given for a list: an empty one, as far as the list can tell.
  if (romcarve_host_source_is_folder() != 0) {
    AddDirectory(source_name);
  } else {
    AddSource(source_name, 0, source_size);
  }
}

// Files that lost their name but are still open are covered too, as they stay in nodes_. An id
// from Files or FilesBelow is forgotten with the rest, so its bytes must be fetched before.
WebOs::~WebOs() {
  for (const auto& [id, node] : nodes_) {
    if (node.source < 0 && !node.directory) romcarve_host_forget(id);
  }
}

// For "a/b.bin" the directory "a" is made first, since Resolve fails where one on the way is
// missing.
bool WebOs::AddSource(const std::string& path, int index, std::int64_t size) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && !AddDirectory(path.substr(0, slash))) return false;
  const auto place = Resolve(path);
  if (!place) return false;
  if (place->node != 0 || place->name.empty()) return Fail(EEXIST, false);
  Node& node = Make(*place, false, 0444);
  node.source = index;
  node.size = size;
  return true;
}

// Works from the top down, as MakeDirectory needs the parent in place. EEXIST passes, so that
// paths with a common beginning can be added one after another.
bool WebOs::AddDirectory(const std::string& path) {
  std::string made;
  for (const std::string& part : PathComponents(path)) {
    made = Join(made, part);
    if (MakeDirectory(made, 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Looks at the root's own entries, not below them. Written has no field for the order, so each
// travels in a pair with its node's `named` number until sorted.
std::vector<WebOs::Written> WebOs::Files() const {
  std::vector<std::pair<std::uint64_t, Written>> files;
  for (const auto& [name, id] : nodes_.at(kRoot).entries) {
    const Node& node = nodes_.at(id);
    if (node.source < 0 && !node.directory) {
      files.push_back({node.named, {name, id, node.size, node.origin}});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Written> written;
  written.reserve(files.size());
  for (auto& file : files) written.push_back(std::move(file.second));
  return written;
}

std::vector<WebOs::Written> WebOs::FilesBelow(const std::string& path) const {
  std::vector<Written> files;
  const auto place = Resolve(path);
  if (!place || place->node == 0 || !nodes_.at(place->node).directory) return files;
  // Depth first, each directory's names in byte order: the paths come out sorted.
  std::vector<std::pair<std::string, int>> stack{{"", place->node}};
  while (!stack.empty()) {
    const auto [prefix, id] = stack.back();
    stack.pop_back();
    const Node& directory = nodes_.at(id);
    for (auto entry = directory.entries.rbegin(); entry != directory.entries.rend(); ++entry) {
      const Node& node = nodes_.at(entry->second);
      const std::string name = prefix.empty() ? entry->first : prefix + "/" + entry->first;
      if (node.directory) {
        stack.emplace_back(name, node.id);
      } else if (node.source < 0) {
        files.push_back({name, node.id, node.size, node.origin});
      }
    }
  }
  // The walk puts a directory's own files ahead of those below it, last name first, so the final
  // order comes from this sort. It compares whole paths: "a-y" goes before "a/x", as '-' is 0x2D
  // and '/' is 0x2F.
  std::sort(files.begin(), files.end(),
            [](const Written& a, const Written& b) { return a.name < b.name; });
  return files;
}

// Walks from the root, whether or not the path starts with a slash. A missing last name is no
// failure: for "a/new" the Place holds the id of "a", the name "new" and node 0, which is what
// Make needs. Callers must therefore test for node 0 themselves.
std::optional<WebOs::Place> WebOs::Resolve(const std::string& path) const {
  if (path.empty()) return Fail(ENOENT, std::nullopt);
  if (path.size() >= kPathMax) return Fail(ENAMETOOLONG, std::nullopt);
  int at = kRoot;
  std::size_t begin = path.front() == '/' ? 1 : 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty() || component == ".") continue;
    // The parent of the root is the root.
    if (component == "..") {
      at = nodes_.at(at).parent;
      continue;
    }
    if (component.size() > kNameMax) return Fail(ENAMETOOLONG, std::nullopt);
    const auto& entries = nodes_.at(at).entries;
    const auto found = entries.find(component);
    const int node = found == entries.end() ? 0 : found->second;
    if (end == path.size()) return Place{at, component, node};
    // Anything behind a name, a slash included, needs it to be a directory.
    if (node == 0) return Fail(ENOENT, std::nullopt);
    if (!nodes_.at(node).directory) return Fail(ENOTDIR, std::nullopt);
    at = node;
  }
  // Reached when the path ends in a slash, "." or "..": the directory is known, but not by a name
  // in its parent, so there is no entry to change.
  return Place{nodes_.at(at).parent, {}, at};
}

// Expects place.node to be 0: otherwise the new entry would hide a node still marked as linked,
// which Release would never drop. The returned reference survives later insertions, as nodes_ is a
// std::map.
WebOs::Node& WebOs::Make(const Place& place, bool directory, mode_t mode) {
  const int id = ++next_node_;
  Node& node = nodes_[id];
  node.id = id;
  node.directory = directory;
  node.linked = true;
  node.parent = place.parent;
  node.permissions = static_cast<mode_t>(mode & ~kUmask & 07777);
  node.named = next_named_++;
  nodes_.at(place.parent).entries[place.name] = id;
  return node;
}

WebOs::Descriptor* WebOs::FindDescriptor(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : &found->second;
}

// Every node is on device 1, so the inherited Identify tells files apart by node id alone. Ids are
// not used twice, so a dropped file's identity never returns.
void WebOs::Fill(const Node& node, struct stat& info) const {
  std::memset(&info, 0, sizeof info);
  info.st_dev = 1;
  info.st_blksize = 4096;
  info.st_ino = static_cast<ino_t>(node.id);
  if (node.directory) {
    info.st_mode = S_IFDIR | 0755;
    info.st_nlink = 2;
    info.st_size = 4096;
    return;
  }
  info.st_mode = S_IFREG | node.permissions;
  info.st_nlink = node.linked ? 1 : 0;
  info.st_size = static_cast<off_t>(node.size);
  // Blocks of 512 bytes, rounded up: 1000 bytes give (1000 + 511) / 512 = 2.
  info.st_blocks = static_cast<blkcnt_t>((info.st_size + 511) / 512);
}

// Has to follow each loss of a name or descriptor, and does nothing while another remains; so an
// unlinked file stays usable until its last Close. Only a written file's id is a key at the
// worker, so sources and directories go without a call.
void WebOs::Release(int node) {
  const auto found = nodes_.find(node);
  if (found == nodes_.end() || found->second.linked) return;
  for (const auto& [fd, descriptor] : descriptors_) {
    if (descriptor.node == node) return;
  }
  if (found->second.source < 0 && !found->second.directory) romcarve_host_forget(node);
  nodes_.erase(found);
}

int WebOs::Open(const std::string& path, int flags, mode_t mode) {
  const auto place = Resolve(path);
  if (!place) return -1;
  const int access = flags & O_ACCMODE;
  const bool readable = access == O_RDONLY || access == O_RDWR;
  const bool writable = access == O_WRONLY || access == O_RDWR;
  if (place->node != 0 && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
    return Fail(EEXIST, -1);
  }
  if (place->node == 0 && (flags & O_CREAT) == 0) return Fail(ENOENT, -1);
  // A new file has no source and size 0, so it takes the same branches below as an existing
  // written one.
  Node& node = place->node != 0 ? nodes_.at(place->node) : Make(*place, false, mode);
  if (node.directory) {
    if (writable || (flags & O_CREAT) != 0) return Fail(EISDIR, -1);
  } else if (node.source >= 0) {
    if (writable) return Fail(EACCES, -1);
    // The File can have gone, or become unreadable, since it was picked: that shows here, as
    // opening a file that has gone or lost its permission does.
    const int probe = romcarve_host_source_probe(node.source);
    if (probe < 0) return static_cast<int>(HostCount(probe, EACCES));
  } else if ((flags & O_DIRECTORY) != 0) {
    return Fail(ENOTDIR, -1);
  } else if ((flags & O_TRUNC) != 0 && writable) {
    // Clearing the origin as well lets the next write at offset 0 record a new one.
    romcarve_host_truncate(node.id);
    node.size = 0;
    node.origin = -1;
  }
  // Numbers only go up from 3, so a closed descriptor is never mistaken for a newer one.
  const int fd = next_fd_++;
  descriptors_[fd] = Descriptor{node.id, readable, writable};
  return fd;
}

int WebOs::Close(int fd) {
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return Fail(EBADF, -1);
  // Copied before the erase, which destroys the entry. The erase in turn comes before Release,
  // which would otherwise find this descriptor and keep the node.
  const int node = found->second.node;
  descriptors_.erase(found);
  Release(node);
  return 0;
}

int WebOs::Fstat(int fd, struct stat& info) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  Fill(nodes_.at(descriptor->node), info);
  return 0;
}

int WebOs::Stat(const std::string& path, struct stat& info) {
  const auto place = Resolve(path);
  if (!place) return -1;
  if (place->node == 0) return Fail(ENOENT, -1);
  Fill(nodes_.at(place->node), info);
  return 0;
}

// There are no links.
int WebOs::Lstat(const std::string& path, struct stat& info) { return Stat(path, info); }

std::int64_t WebOs::Pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr || !descriptor->readable) return Fail(EBADF, std::int64_t{-1});
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  const Node& node = nodes_.at(descriptor->node);
  if (node.directory) return Fail(EISDIR, std::int64_t{-1});
  // Reads stop at the size the node records: 4096 bytes asked for at 90 of a 100-byte file give
  // 10, and from 100 on the answer is 0 without asking the worker.
  if (offset >= node.size || size == 0) return 0;
  const auto count =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(size), node.size - offset));
  // A read that fails once the file is open is an I/O error, as on a disk.
  if (node.source >= 0) {
    last_read_ = offset;
    return HostCount(romcarve_host_source_read(node.source, data, count, offset), EIO);
  }
  return HostCount(romcarve_host_read(node.id, data, count, offset), EIO);
}

// Needs no test for sources or directories: Open gives no writable descriptor for them.
std::int64_t WebOs::Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr || !descriptor->writable) return Fail(EBADF, std::int64_t{-1});
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  if (size == 0) return 0;
  Node& node = nodes_.at(descriptor->node);
  const std::int64_t written = HostCount(romcarve_host_write(node.id, data, size, offset), EIO);
  // Grows by what the worker took, not by what was asked. A write past the end moves the end: 4
  // bytes at 20 in a file of 10 make its size 24.
  if (written > 0) node.size = std::max(node.size, offset + written);
  // If the source was last read at 1048576, a file that gets its first bytes now takes that as its
  // origin and keeps it through later writes. Before any read of a source it stays -1.
  if (written > 0 && node.origin < 0 && offset == 0) node.origin = last_read_;
  return written;
}

int WebOs::Fsync(int fd) { return FindDescriptor(fd) != nullptr ? 0 : Fail(EBADF, -1); }

int WebOs::Fchmod(int fd, mode_t mode) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  Node& node = nodes_.at(descriptor->node);
  if (node.directory) return Fail(EPERM, -1);
  node.permissions = mode & 07777;
  return 0;
}

int WebOs::Fchown(int fd, uid_t /*owner*/, gid_t /*group*/) {
  return FindDescriptor(fd) != nullptr ? 0 : Fail(EBADF, -1);
}

// The counter lasts as long as this object, so names already tried are not tried again. Its lowest
// digit comes first: the endings run 000000, 100000, 200000.
int WebOs::MakeTemporary(std::string& path_template) {
  return MakeCountedTemporary(*this, path_template, next_temporary_);
}

int WebOs::Rename(const std::string& from, const std::string& to) {
  const auto source = Resolve(from);
  if (!source) return -1;
  const auto target = Resolve(to);
  if (!target) return -1;
  if (source->node == 0) return Fail(ENOENT, -1);
  if (source->name.empty() || target->name.empty()) return Fail(EBUSY, -1);
  // Without this, dropping the target below would drop the very node being moved.
  if (target->node == source->node) return 0;
  Node& moving = nodes_.at(source->node);
  if (target->node != 0) {
    const Node& replaced = nodes_.at(target->node);
    if (replaced.directory != moving.directory)
      return Fail(moving.directory ? ENOTDIR : EISDIR, -1);
    if (replaced.directory && !replaced.entries.empty()) return Fail(ENOTEMPTY, -1);
  }
  // A directory never goes below itself.
  for (int at = target->parent; moving.directory; at = nodes_.at(at).parent) {
    // Renaming "a" to "a/b/c" climbs from "b" to "a" and fails here; let through, it would cut the
    // subtree off from the root. A plain file skips the loop.
    if (at == moving.id) return Fail(EINVAL, -1);
    if (at == kRoot) break;
  }
  nodes_.at(source->parent).entries.erase(source->name);
  if (target->node != 0) {
    // Cleared first, or Release would keep the node. `moving` stays valid, since erasing from a
    // std::map leaves references to other elements alone.
    nodes_.at(target->node).linked = false;
    Release(target->node);
  }
  nodes_.at(target->parent).entries[target->name] = moving.id;
  moving.parent = target->parent;
  // A rename counts as getting a name, so Files places a temporary file by the moment it got its
  // final one.
  moving.named = next_named_++;
  return 0;
}

int WebOs::MakeDirectory(const std::string& path, mode_t mode) {
  const auto place = Resolve(path);
  if (!place) return -1;
  if (place->node != 0) return Fail(EEXIST, -1);
  Make(*place, true, mode);
  return 0;
}

// A source can be unlinked too: its node goes, and the worker is not called.
int WebOs::Unlink(const std::string& path) {
  const auto place = Resolve(path);
  if (!place) return -1;
  if (place->node == 0) return Fail(ENOENT, -1);
  Node& node = nodes_.at(place->node);
  if (node.directory) return Fail(EISDIR, -1);
  nodes_.at(place->parent).entries.erase(place->name);
  node.linked = false;
  Release(node.id);
  return 0;
}

// The user of a page may do anything to the files it holds, as the superuser may on a host.
int WebOs::Access(const std::string& path, int /*mode*/) {
  struct stat info {};
  return Stat(path, info);
}

// A path that exists fails with EINVAL, as readlink() does for anything but a link; a missing one
// keeps the errno from Stat.
std::optional<std::string> WebOs::ReadLink(const std::string& path) {
  struct stat info {};
  if (Stat(path, info) != 0) return std::nullopt;
  return Fail(EINVAL, std::nullopt);
}

std::optional<std::vector<std::string>> WebOs::ListDirectory(const std::string& path) {
  const auto place = Resolve(path);
  if (!place) return std::nullopt;
  if (place->node == 0) return Fail(ENOENT, std::nullopt);
  const Node& node = nodes_.at(place->node);
  if (!node.directory) return Fail(ENOTDIR, std::nullopt);
  std::vector<std::string> names{".", ".."};
  for (const auto& [name, id] : node.entries) names.push_back(name);
  return names;
}

// Bypasses Make so that no directory gets an entry and `linked` stays false: Files never lists the
// node, and closing its one descriptor frees it together with its bytes.
int WebOs::OpenScratch(std::string& directory) {
  directory = "the page's memory";
  const int id = ++next_node_;
  Node& node = nodes_[id];
  node.id = id;
  node.permissions = 0600;
  const int fd = next_fd_++;
  descriptors_[fd] = Descriptor{id, true, true};
  return fd;
}

}  // namespace romcarve

#include "files/os_web.h"

#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// The worker's side of the file layer (Module.romcarveHost in web/worker.js). Positions cross
// as BigInt (-sWASM_BIGINT), so that none is cut to 32 bits on the way. A count comes back, or
// one of the failures below as a negative number.
// NOLINTBEGIN
EM_JS(int, romcarve_host_source_probe, (), { return Module.romcarveHost.sourceProbe(); });
EM_JS(int, romcarve_host_source_is_folder, (),
      { return Module.romcarveHost.sourceIsFolder() ? 1 : 0; });
EM_JS(int, romcarve_host_source_read, (void* data, size_t size, int64_t offset),
      { return Module.romcarveHost.sourceRead(HEAPU8, data >>> 0, size >>> 0, offset); });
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
constexpr mode_t kUmask = 022;
constexpr ino_t kDirectoryInode = 1;
// As Linux has them, so that a name too long is refused as the native program refuses it.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kPathMax = 4096;

template <typename T>
T Fail(int error, T result) {
  errno = error;
  return result;
}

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

WebOs::WebOs(std::string source_name, std::int64_t source_size) {
  const int id = ++next_node_;
  nodes_[id] = Node{id, true, 0444, source_size, next_named_++};
  // A folder dropped on the page: an empty one, as far as the run can tell.
  nodes_[id].folder = romcarve_host_source_is_folder() != 0;
  entries_[std::move(source_name)] = id;
}

WebOs::~WebOs() {
  for (const auto& [id, node] : nodes_) {
    if (!node.source) romcarve_host_forget(id);
  }
}

std::vector<WebOs::Written> WebOs::Files() const {
  std::vector<std::pair<std::uint64_t, Written>> files;
  for (const auto& [name, id] : entries_) {
    const Node& node = nodes_.at(id);
    if (!node.source) files.push_back({node.named, {name, id, node.size, node.origin}});
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Written> written;
  written.reserve(files.size());
  for (auto& file : files) written.push_back(std::move(file.second));
  return written;
}

std::optional<WebOs::Place> WebOs::Resolve(const std::string& path) const {
  if (path.empty()) return Fail(ENOENT, std::nullopt);
  if (path.size() >= kPathMax) return Fail(ENAMETOOLONG, std::nullopt);
  std::optional<std::string> entry;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(begin, end - begin);
    begin = end + 1;
    // The parent of the root is the root.
    if (component.empty() || component == "." || component == "..") continue;
    if (component.size() > kNameMax) return Fail(ENAMETOOLONG, std::nullopt);
    // Anything behind an entry, a slash included, needs it to be a directory; the one directory
    // has none.
    if (end < path.size())
      return Fail(entries_.contains(component) ? ENOTDIR : ENOENT, std::nullopt);
    entry = std::move(component);
  }
  if (!entry) return Place{true, {}};
  return Place{false, *entry};
}

WebOs::Node* WebOs::Find(const std::string& name) {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &nodes_.at(found->second);
}

WebOs::Descriptor* WebOs::FindDescriptor(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : &found->second;
}

void WebOs::Fill(const Node* node, struct stat& info) const {
  std::memset(&info, 0, sizeof info);
  info.st_dev = 1;
  info.st_blksize = 4096;
  if (node == nullptr) {
    info.st_mode = S_IFDIR | 0755;
    info.st_ino = kDirectoryInode;
    info.st_nlink = 2;
    info.st_size = 4096;
    return;
  }
  if (node->folder) {
    info.st_mode = S_IFDIR | 0755;
    info.st_ino = static_cast<ino_t>(node->id);
    info.st_nlink = 2;
    info.st_size = 4096;
    return;
  }
  info.st_mode = S_IFREG | node->permissions;
  info.st_ino = static_cast<ino_t>(node->id);
  info.st_nlink = 1;
  info.st_size = static_cast<off_t>(node->size);
  info.st_blocks = static_cast<blkcnt_t>((info.st_size + 511) / 512);
}

void WebOs::Release(int node) {
  for (const auto& [name, id] : entries_) {
    if (id == node) return;
  }
  for (const auto& [fd, descriptor] : descriptors_) {
    if (descriptor.node == node) return;
  }
  const auto found = nodes_.find(node);
  if (found == nodes_.end()) return;
  if (!found->second.source) romcarve_host_forget(node);
  nodes_.erase(found);
}

int WebOs::Open(const std::string& path, int flags, mode_t mode) {
  const auto place = Resolve(path);
  if (!place) return -1;
  const int access = flags & O_ACCMODE;
  const bool readable = access == O_RDONLY || access == O_RDWR;
  const bool writable = access == O_WRONLY || access == O_RDWR;
  if (place->directory) {
    if (writable || (flags & O_CREAT) != 0) return Fail(EISDIR, -1);
    const int fd = next_fd_++;
    descriptors_[fd] = Descriptor{0, readable, false};
    return fd;
  }
  Node* node = Find(place->name);
  if (node != nullptr && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return Fail(EEXIST, -1);
  if (node == nullptr) {
    if ((flags & O_CREAT) == 0) return Fail(ENOENT, -1);
    const int id = ++next_node_;
    node = &nodes_[id];
    *node = Node{id, false, static_cast<mode_t>(mode & ~kUmask & 07777), 0, next_named_++};
    entries_[place->name] = id;
  } else if (node->folder) {
    if (writable) return Fail(EISDIR, -1);
  } else if (node->source) {
    if (writable) return Fail(EACCES, -1);
    // The File can have gone, or become unreadable, since it was picked: that shows here, as
    // opening a file that has gone or lost its permission does.
    const int probe = romcarve_host_source_probe();
    if (probe < 0) return static_cast<int>(HostCount(probe, EACCES));
  } else if ((flags & O_DIRECTORY) != 0) {
    return Fail(ENOTDIR, -1);
  } else if ((flags & O_TRUNC) != 0 && writable) {
    romcarve_host_truncate(node->id);
    node->size = 0;
    node->origin = -1;
  }
  const int fd = next_fd_++;
  descriptors_[fd] = Descriptor{node->id, readable, writable};
  return fd;
}

int WebOs::Close(int fd) {
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return Fail(EBADF, -1);
  const int node = found->second.node;
  descriptors_.erase(found);
  if (node != 0) Release(node);
  return 0;
}

int WebOs::Fstat(int fd, struct stat& info) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  Fill(descriptor->node == 0 ? nullptr : &nodes_.at(descriptor->node), info);
  return 0;
}

int WebOs::Stat(const std::string& path, struct stat& info) {
  const auto place = Resolve(path);
  if (!place) return -1;
  if (place->directory) {
    Fill(nullptr, info);
    return 0;
  }
  const Node* node = Find(place->name);
  if (node == nullptr) return Fail(ENOENT, -1);
  Fill(node, info);
  return 0;
}

// There are no links.
int WebOs::Lstat(const std::string& path, struct stat& info) { return Stat(path, info); }

std::int64_t WebOs::Pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr || !descriptor->readable) return Fail(EBADF, std::int64_t{-1});
  if (descriptor->node == 0) return Fail(EISDIR, std::int64_t{-1});
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  const Node& node = nodes_.at(descriptor->node);
  if (node.folder) return Fail(EISDIR, std::int64_t{-1});
  if (offset >= node.size || size == 0) return 0;
  const auto count =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(size), node.size - offset));
  // A read that fails once the file is open is an I/O error, as on a disk.
  if (node.source) {
    last_read_ = offset;
    return HostCount(romcarve_host_source_read(data, count, offset), EIO);
  }
  return HostCount(romcarve_host_read(node.id, data, count, offset), EIO);
}

std::int64_t WebOs::Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr || !descriptor->writable) return Fail(EBADF, std::int64_t{-1});
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  if (size == 0) return 0;
  Node& node = nodes_.at(descriptor->node);
  const std::int64_t written = HostCount(romcarve_host_write(node.id, data, size, offset), EIO);
  if (written > 0) node.size = std::max(node.size, offset + written);
  if (written > 0 && node.origin < 0 && offset == 0) node.origin = last_read_;
  return written;
}

int WebOs::Fsync(int fd) { return FindDescriptor(fd) != nullptr ? 0 : Fail(EBADF, -1); }

int WebOs::Fchmod(int fd, mode_t mode) {
  const Descriptor* descriptor = FindDescriptor(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  if (descriptor->node == 0) return Fail(EPERM, -1);
  nodes_.at(descriptor->node).permissions = mode & 07777;
  return 0;
}

int WebOs::Fchown(int fd, uid_t /*owner*/, gid_t /*group*/) {
  return FindDescriptor(fd) != nullptr ? 0 : Fail(EBADF, -1);
}

int WebOs::MakeTemporary(std::string& path_template) {
  return MakeCountedTemporary(*this, path_template, next_temporary_);
}

int WebOs::Rename(const std::string& from, const std::string& to) {
  const auto source = Resolve(from);
  if (!source) return -1;
  const auto target = Resolve(to);
  if (!target) return -1;
  if (source->directory || target->directory) return Fail(EBUSY, -1);
  const auto moving = entries_.find(source->name);
  if (moving == entries_.end()) return Fail(ENOENT, -1);
  const int id = moving->second;
  const auto replaced = entries_.find(target->name);
  if (replaced != entries_.end() && replaced->second == id) return 0;
  const int old = replaced != entries_.end() ? replaced->second : 0;
  entries_.erase(moving);
  entries_[target->name] = id;
  nodes_.at(id).named = next_named_++;
  if (old != 0) Release(old);
  return 0;
}

int WebOs::OpenScratch(std::string& directory) {
  directory = "the page's memory";
  const int id = ++next_node_;
  nodes_[id] = Node{id, false, 0600, 0, 0};
  const int fd = next_fd_++;
  descriptors_[fd] = Descriptor{id, true, true};
  return fd;
}

// One directory holds every file of the page.
int WebOs::MakeDirectory(const std::string&, mode_t) { return Fail(EROFS, -1); }

int WebOs::Unlink(const std::string& path) {
  const auto place = Resolve(path);
  if (!place) return -1;
  if (place->directory) return Fail(EISDIR, -1);
  const auto found = entries_.find(place->name);
  if (found == entries_.end()) return Fail(ENOENT, -1);
  const int id = found->second;
  entries_.erase(found);
  Release(id);
  return 0;
}

// The user of a page may do anything to the files it holds, as the superuser may on a host.
int WebOs::Access(const std::string& path, int /*mode*/) {
  struct stat info {};
  return Stat(path, info);
}

std::optional<std::string> WebOs::ReadLink(const std::string& path) {
  struct stat info {};
  if (Stat(path, info) != 0) return std::nullopt;
  return Fail(EINVAL, std::nullopt);
}

std::optional<std::vector<std::string>> WebOs::ListDirectory(const std::string& path) {
  const auto place = Resolve(path);
  if (!place) return std::nullopt;
  if (!place->directory)
    return Fail(entries_.contains(place->name) ? ENOTDIR : ENOENT, std::nullopt);
  std::vector<std::string> names{".", ".."};
  for (const auto& [name, id] : entries_) names.push_back(name);
  return names;
}

}  // namespace romcarve

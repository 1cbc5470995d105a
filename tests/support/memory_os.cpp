/*
 * Plays a host's file system in memory, as a tree of shared nodes whose calls fail with errno
 * values as the system's do. The path calls go through Resolve, which walks the tree and yields
 * the parent, the last name and the node, and changes are then made in the parent's children.
 * Descriptors hold the node itself, so a file that was unlinked or replaced lives on until it is
 * closed. The Add functions set a scene through Parent instead, which makes missing directories
 * and throws on misuse. Permissions are stored and reported, but Open does not enforce them.
 */
#include "support/memory_os.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <utility>

namespace romcarve::test {

namespace {

// Links followed in one walk before ELOOP: the 41st fails. This is what ends a link that points to
// itself.
constexpr int kMaxLinks = 40;
// Far above any image; keeps a wild offset from allocating the machine's memory. Within
// ptrdiff_t, so that an end offset fits in a 32-bit size_t too.
constexpr std::int64_t kMaxFileSize =
    std::min<std::int64_t>(std::int64_t{1} << 32, std::numeric_limits<std::ptrdiff_t>::max());
// Fixed, so results do not depend on the umask of the test process: a file created with 0666 gets
// 0644. Nodes made by the Add functions and modes set by Fchmod are not masked.
constexpr mode_t kUmask = 022;

// Empty parts are dropped, so "/a//b/" gives "a", "b", and "/" and "" give nothing. A leading or
// trailing slash is lost here; Resolve looks at the path itself for the trailing one.
std::deque<std::string> Split(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// Lets a call set errno and return in one statement. T follows the argument, so std::nullopt works
// for the optional results just as -1 does for the numbers.
template <typename T>
T Fail(int error, T result) {
  errno = error;
  return result;
}

}  // namespace

// `bytes` is used by files, `link` by symbolic links and `children` by directories; `kind` tells
// which applies.
struct MemoryOs::Node {
  Kind kind = Kind::kFile;
  mode_t permissions = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  Bytes bytes;
  std::string link;
  std::map<std::string, NodePtr> children;
};

// Two kinds of absence must be kept apart. No Resolved at all means the walk failed and errno is
// set; a null `node` means only the last name is missing, and the caller either creates it in
// `parent` or fails with ENOENT itself.
struct MemoryOs::Resolved {
  NodePtr parent;    // the directory holding the last component
  std::string name;  // empty when the path names the root or ends in "." or ".."
  NodePtr node;      // null when the last component does not exist
};

MemoryOs::MemoryOs() : root_(NewNode(Kind::kDirectory, 0755)) {}

MemoryOs::~MemoryOs() = default;

MemoryOs::NodePtr MemoryOs::NewNode(Kind kind, mode_t permissions) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  // The mask keeps the set-id and sticky bits along with the nine permission bits and drops any
  // file type.
  node->permissions = permissions & 07777;
  // Each node takes a fresh number, so a file that was replaced can be told from one that was
  // rewritten in place.
  node->inode = next_inode_++;
  return node;
}

std::optional<MemoryOs::Resolved> MemoryOs::Resolve(const std::string& path,
                                                    bool follow_last) const {
  if (path.empty()) return Fail(ENOENT, std::nullopt);
  std::deque<std::string> pending = Split(path);
  const bool trailing_slash = path.back() == '/';
  // The directories from the root down to the current one, which is what ".." steps back through.
  // With no working directory here, relative paths start at the root too.
  std::vector<NodePtr> stack{root_};
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    const NodePtr directory = stack.back();
    if (name == ".") continue;
    if (name == "..") {
      // The root stays on the stack, so ".." in the root is the root itself.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const auto found = directory->children.find(name);
    if (found == directory->children.end()) {
      // Not an error yet: creating calls need the directory and the free name.
      if (last) return Resolved{directory, name, nullptr};
      return Fail(ENOENT, std::nullopt);
    }
    const NodePtr& child = found->second;
    // A link in the middle of a path is followed in any case, and a trailing slash forces it for
    // the last one even when `follow_last` is false.
    if (child->kind == Kind::kSymlink && (!last || follow_last || trailing_slash)) {
      if (++links > kMaxLinks) return Fail(ELOOP, std::nullopt);
      if (child->link.empty()) return Fail(ENOENT, std::nullopt);
      std::deque<std::string> target = Split(child->link);
      // The link's parts go in front of what is left. With /a/l pointing to "../b", the path
      // "/a/l/x" goes on as "..", "b", "x" from /a and ends at /b/x.
      pending.insert(pending.begin(), target.begin(), target.end());
      // An absolute target starts over at the root. A relative one goes on from the directory
      // holding the link, which is still on top because the link was not pushed.
      if (child->link.front() == '/') stack.assign(1, root_);
      continue;
    }
    if (child->kind == Kind::kDirectory && !last) {
      stack.push_back(child);
      continue;
    }
    // Either something other than a directory stands in mid-path, as in "/f/x", or a file was
    // named with a slash, as in "/f/".
    if (!last || (trailing_slash && child->kind != Kind::kDirectory)) {
      return Fail(ENOTDIR, std::nullopt);
    }
    return Resolved{directory, name, child};
  }
  // Reached when the walk ends on the stack itself, for the root or a last "." or "..". For
  // "/a/b/." the node is b and its parent a; the root counts as its own parent.
  const NodePtr parent = stack.size() > 1 ? stack[stack.size() - 2] : root_;
  return Resolved{parent, "", stack.back()};
}

// Walks for the Add functions without following links: a link in mid-path throws, as a file does.
// "." and ".." have no special meaning here and would become entries of that name, so pass plain
// paths.
MemoryOs::NodePtr MemoryOs::Parent(const std::string& path) {
  std::deque<std::string> parts = Split(path);
  if (parts.empty()) throw std::invalid_argument("no name in " + path);
  parts.pop_back();
  NodePtr directory = root_;
  for (const std::string& part : parts) {
    NodePtr& child = directory->children[part];
    if (!child) child = NewNode(Kind::kDirectory, 0755);
    if (child->kind != Kind::kDirectory) throw std::invalid_argument(part + " is no directory");
    directory = child;
  }
  return directory;
}

void MemoryOs::AddDirectory(const std::string& path, mode_t permissions) {
  NodePtr& node = Parent(path)->children[Split(path).back()];
  // An existing entry is left as it is, with its permissions, whatever its kind.
  if (!node) node = NewNode(Kind::kDirectory, permissions);
}

void MemoryOs::AddFile(const std::string& path, Bytes bytes, mode_t permissions) {
  NodePtr node = NewNode(Kind::kFile, permissions);
  node->bytes = std::move(bytes);
  // Replaces what was there with a new node and so a new inode number. A descriptor open on the
  // old file keeps the old bytes.
  Parent(path)->children[Split(path).back()] = std::move(node);
}

void MemoryOs::AddSymlink(const std::string& path, std::string target) {
  NodePtr node = NewNode(Kind::kSymlink, 0777);
  // Kept as text and not checked, so a link may dangle or form a loop; Resolve finds that out when
  // it walks it.
  node->link = std::move(target);
  Parent(path)->children[Split(path).back()] = std::move(node);
}

std::map<std::string, MemoryOs::Entry> MemoryOs::Tree() const {
  std::map<std::string, Entry> tree;
  std::vector<std::pair<std::string, NodePtr>> todo{{"", root_}};
  while (!todo.empty()) {
    // Copied, not referenced, because pop_back destroys the element and later additions may move
    // the rest. The order of visits does not matter, since `tree` sorts by path.
    const auto [prefix, directory] = todo.back();
    todo.pop_back();
    for (const auto& [name, node] : directory->children) {
      const std::string path = prefix + "/" + name;
      // Points into the node and is not a copy, so it follows later writes and must not be used
      // once the node is gone. Null for directories and links.
      const Bytes* bytes = node->kind == Kind::kFile ? &node->bytes : nullptr;
      tree[path] = Entry{node->kind, node->permissions, node->inode, bytes, node->link};
      if (node->kind == Kind::kDirectory) todo.emplace_back(path, node);
    }
  }
  return tree;
}

// Null for a number that is not open, which the callers turn into EBADF.
MemoryOs::Descriptor* MemoryOs::Find(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : &found->second;
}

void MemoryOs::Fill(const Node& node, struct stat& info) {
  // Fields not set below, the timestamps among them, read as zero.
  std::memset(&info, 0, sizeof info);
  // One device for the whole tree, so the inode number alone tells two nodes apart.
  info.st_dev = 1;
  info.st_ino = node.inode;
  info.st_uid = node.owner;
  info.st_gid = node.group;
  info.st_blksize = 4096;
  switch (node.kind) {
    case Kind::kDirectory:
      info.st_mode = S_IFDIR;
      info.st_nlink = 2;
      info.st_size = 4096;
      break;
    case Kind::kFile:
      info.st_mode = S_IFREG;
      info.st_nlink = 1;
      info.st_size = static_cast<off_t>(node.bytes.size());
      break;
    case Kind::kSymlink:
      info.st_mode = S_IFLNK;
      info.st_nlink = 1;
      // The size of a link is the length of its target text, as lstat reports it.
      info.st_size = static_cast<off_t>(node.link.size());
      break;
  }
  info.st_mode |= node.permissions;
  // In units of 512 bytes, rounded up: 513 bytes give 1024 / 512 = 2, and an empty file gives 0.
  info.st_blocks = (info.st_size + 511) / 512;
}

int MemoryOs::Open(const std::string& path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
    // An exclusive create refuses even a dangling link.
    const auto unfollowed = Resolve(path, false);
    if (unfollowed && unfollowed->node) return Fail(EEXIST, -1);
  }
  // A path that cannot be walked fails here, with the errno Resolve set, also for an exclusive
  // create.
  const auto resolved = Resolve(path, true);
  if (!resolved) return -1;
  // O_RDONLY is not a bit of its own on Linux but zero, so the masked value has to be compared
  // whole.
  const int access = flags & O_ACCMODE;
  const bool readable = access == O_RDONLY || access == O_RDWR;
  const bool writable = access == O_WRONLY || access == O_RDWR;
  NodePtr node = resolved->node;
  if (!node) {
    if ((flags & O_CREAT) == 0) return Fail(ENOENT, -1);
    if (resolved->name.empty()) return Fail(EISDIR, -1);
    node = NewNode(Kind::kFile, mode & ~kUmask);
    // Through a dangling link `parent` and `name` are those of its target, so the file appears
    // there and the link then leads to it.
    resolved->parent->children[resolved->name] = node;
  } else if (node->kind == Kind::kDirectory) {
    // A directory can be opened for reading only; Pread refuses it later.
    if (writable || (flags & O_TRUNC) != 0) return Fail(EISDIR, -1);
  } else if ((flags & O_DIRECTORY) != 0) {
    return Fail(ENOTDIR, -1);
  } else if ((flags & O_TRUNC) != 0 && writable) {
    // Emptied in place: the inode number stays, and other descriptors on the file see it empty as
    // well.
    node->bytes.clear();
  }
  // Numbers only count up here and are not reused after Close as on a real host, so a stale
  // descriptor gets EBADF instead of reaching another file.
  const int fd = next_fd_++;
  descriptors_[fd] = Descriptor{std::move(node), readable, writable};
  return fd;
}

// Erasing the entry also lets go of the node, which frees a file no longer in the tree once
// nothing else holds it.
int MemoryOs::Close(int fd) { return descriptors_.erase(fd) == 1 ? 0 : Fail(EBADF, -1); }

int MemoryOs::Fstat(int fd, struct stat& info) {
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  Fill(*descriptor->node, info);
  return 0;
}

int MemoryOs::Stat(const std::string& path, struct stat& info) {
  const auto resolved = Resolve(path, true);
  if (!resolved) return -1;
  if (!resolved->node) return Fail(ENOENT, -1);
  Fill(*resolved->node, info);
  return 0;
}

int MemoryOs::Lstat(const std::string& path, struct stat& info) {
  const auto resolved = Resolve(path, false);
  if (!resolved) return -1;
  if (!resolved->node) return Fail(ENOENT, -1);
  Fill(*resolved->node, info);
  return 0;
}

std::int64_t MemoryOs::Pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || !descriptor->readable) return Fail(EBADF, std::int64_t{-1});
  if (descriptor->node->kind == Kind::kDirectory) return Fail(EISDIR, std::int64_t{-1});
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  const Bytes& bytes = descriptor->node->bytes;
  // Reading at or past the end is not an error but gives 0, the end of file.
  if (offset >= static_cast<std::int64_t>(bytes.size())) return 0;
  const auto begin = static_cast<std::size_t>(offset);
  // May be less than asked for: from a file of 10 bytes, 4 bytes at offset 8 give 2.
  const std::size_t count = std::min(size, bytes.size() - begin);
  std::memcpy(data, bytes.data() + begin, count);
  return static_cast<std::int64_t>(count);
}

std::int64_t MemoryOs::Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || !descriptor->writable) return Fail(EBADF, std::int64_t{-1});
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  // Tested before the resize, so a refused write leaves the file untouched.
  if (offset + static_cast<std::int64_t>(size) > kMaxFileSize) return Fail(EFBIG, std::int64_t{-1});
  Bytes& bytes = descriptor->node->bytes;
  const auto begin = static_cast<std::size_t>(offset);
  // A gap before the offset is filled with zeros: 2 bytes written at offset 6 of a 4-byte file
  // make it 8 long, with bytes 4 and 5 zero.
  if (begin + size > bytes.size()) bytes.resize(begin + size);
  if (size > 0) std::memcpy(bytes.data() + begin, data, size);
  return static_cast<std::int64_t>(size);
}

// There is nothing to flush, as writes act on the node at once; only the descriptor is checked.
int MemoryOs::Fsync(int fd) { return Find(fd) != nullptr ? 0 : Fail(EBADF, -1); }

int MemoryOs::Fchmod(int fd, mode_t mode) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  // Changes the node, so the new mode shows through its path and through every descriptor open on
  // it.
  descriptor->node->permissions = mode & 07777;
  return 0;
}

int MemoryOs::Fchown(int fd, uid_t owner, gid_t group) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return Fail(EBADF, -1);
  descriptor->node->owner = owner;
  descriptor->node->group = group;
  return 0;
}

int MemoryOs::MakeTemporary(std::string& path_template) {
  return MakeCountedTemporary(*this, path_template, next_temporary_);
}

int MemoryOs::Rename(const std::string& from, const std::string& to) {
  // Neither path follows a last link, so a link is moved or replaced itself and its target is not
  // touched.
  const auto source = Resolve(from, false);
  if (!source) return -1;
  if (!source->node) return Fail(ENOENT, -1);
  const auto target = Resolve(to, false);
  if (!target) return -1;
  // An empty name means the root or a path ending in "." or "..", which leaves no entry to take
  // out or put in.
  if (source->name.empty() || target->name.empty()) return Fail(EBUSY, -1);
  if (target->node == source->node) return 0;
  const bool moving_directory = source->node->kind == Kind::kDirectory;
  // An existing target is replaced only by its like: a directory by a directory, and then only
  // when empty, and anything else by something that is no directory.
  if (target->node) {
    const bool onto_directory = target->node->kind == Kind::kDirectory;
    if (onto_directory && !moving_directory) return Fail(EISDIR, -1);
    if (!onto_directory && moving_directory) return Fail(ENOTDIR, -1);
    if (onto_directory && !target->node->children.empty()) return Fail(ENOTEMPTY, -1);
  }
  NodePtr node = source->node;
  source->parent->children.erase(source->name);
  // The node itself moves, so inode number, content and open descriptors go with it. The replaced
  // node lives on while a descriptor holds it.
  target->parent->children[target->name] = std::move(node);
  return 0;
}

int MemoryOs::Unlink(const std::string& path) {
  const auto resolved = Resolve(path, false);
  if (!resolved) return -1;
  if (!resolved->node) return Fail(ENOENT, -1);
  // EISDIR is what Linux reports here.
  if (resolved->node->kind == Kind::kDirectory) return Fail(EISDIR, -1);
  resolved->parent->children.erase(resolved->name);
  return 0;
}

int MemoryOs::MakeDirectory(const std::string& path, mode_t mode) {
  const auto resolved = Resolve(path, false);
  if (!resolved) return -1;
  // The last link was not followed, so even a dangling link in that place counts as existing.
  if (resolved->node || resolved->name.empty()) return Fail(EEXIST, -1);
  resolved->parent->children[resolved->name] = NewNode(Kind::kDirectory, mode & ~kUmask);
  return 0;
}

// Answers as for root: reading and writing are granted on whatever exists, and directories can be
// searched whatever their mode.
int MemoryOs::Access(const std::string& path, int mode) {
  const auto resolved = Resolve(path, true);
  if (!resolved) return -1;
  if (!resolved->node) return Fail(ENOENT, -1);
  // Even root may execute only what some execute bit allows.
  if ((mode & X_OK) != 0 && resolved->node->kind == Kind::kFile &&
      (resolved->node->permissions & 0111) == 0) {
    return Fail(EACCES, -1);
  }
  return 0;
}

std::optional<std::string> MemoryOs::ReadLink(const std::string& path) {
  const auto resolved = Resolve(path, false);
  if (!resolved) return std::nullopt;
  if (!resolved->node) return Fail(ENOENT, std::nullopt);
  // A path with a trailing slash gets here as well, since Resolve has then followed the link to
  // its directory.
  if (resolved->node->kind != Kind::kSymlink) return Fail(EINVAL, std::nullopt);
  return resolved->node->link;
}

std::optional<std::vector<std::string>> MemoryOs::ListDirectory(const std::string& path) {
  const auto resolved = Resolve(path, true);
  if (!resolved) return std::nullopt;
  if (!resolved->node) return Fail(ENOENT, std::nullopt);
  if (resolved->node->kind != Kind::kDirectory) return Fail(ENOTDIR, std::nullopt);
  // The two dot entries are listed as readdir does, so callers have to skip them. The rest follow
  // in name order, since the children are kept in a map.
  std::vector<std::string> names{".", ".."};
  for (const auto& entry : resolved->node->children) names.push_back(entry.first);
  return names;
}

}  // namespace romcarve::test

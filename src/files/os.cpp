#include "files/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace romcarve {

namespace {

template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace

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

int PosixOs::Fsync(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); });
}

int PosixOs::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixOs::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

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

std::optional<std::vector<std::string>> PosixOs::ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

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

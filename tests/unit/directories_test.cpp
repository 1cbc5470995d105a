// A directory opened beneath another is reached through directories alone: no link, no "..",
// on the kernel's own resolution, on the walk one component at a time that stands in for it, and
// on the hosts that hold directories by path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "files/os.h"
#include "support/harness.h"
#include "support/memory_os.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;

struct Beneath {
  const char* relative;
  int error;  // 0 where it opens
};

constexpr Beneath kCases[] = {
    {"a/b", 0},          {"a//./b/", 0},        {"", 0},
    {"a/link/b", ELOOP}, {"a/link", ELOOP},     {"a/../a/b", EXDEV},
    {"a/file", ENOTDIR}, {"a/missing", ENOENT},
};

void Expect(const std::function<int(const std::string&)>& open, const char* host) {
  for (const Beneath& c : kCases) {
    errno = 0;
    const int fd = open(c.relative);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << host << ": " << c.relative << ": errno " << errno;
    } else {
      EXPECT_LT(fd, 0) << host << ": " << c.relative;
      EXPECT_EQ(errno, c.error) << host << ": " << c.relative;
    }
  }
}

TEST(DirectoriesBeneath, NeverFollowALinkNorLeave) {
  TempDir dir;
  fs::create_directories(dir.path() / "top/a/b");
  fs::create_directories(dir.path() / "elsewhere/b");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "top/a/link");
  dir.Write("top/a/file", std::string_view("x"));

  PosixOs posix;
  const int top = posix.OpenDirectory((dir.path() / "top").string());
  ASSERT_GE(top, 0);
  std::vector<int> opened;
  const auto keep = [&](int fd) {
    if (fd >= 0) opened.push_back(fd);
    return fd;
  };
  Expect([&](const std::string& r) { return keep(posix.OpenDirectoryBeneath(top, r)); }, "kernel");
  Expect([&](const std::string& r) { return keep(PosixOs::OpenDirectoryStepwise(top, r)); },
         "stepwise");
  for (const int fd : opened) ::close(fd);
  ::close(top);

  MemoryOs memory;
  memory.AddDirectory("/top/a/b");
  memory.AddDirectory("/elsewhere/b");
  memory.AddSymlink("/top/a/link", "/elsewhere");
  memory.AddFile("/top/a/file", {'x'});
  const int held = memory.OpenDirectory("/top");
  ASSERT_GE(held, 0);
  Expect([&](const std::string& r) { return memory.OpenDirectoryBeneath(held, r); }, "by path");
}

}  // namespace
}  // namespace romcarve::test

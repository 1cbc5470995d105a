// An interrupted write must leave no temporary file and the old target as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "samples/sample_builder.h"
#include "support/harness.h"

using romcarve::test::Bytes;

namespace romcarve {
namespace {

namespace fs = std::filesystem;

// A sparse source holding a 1 GiB generic image: copying it takes long enough to be interrupted.
void WriteHugeImageSource(const fs::path& path) {
  constexpr std::int64_t kImage = std::int64_t{1} << 30;
  constexpr std::int64_t kEnd = kImage + 4096;  // image from 0-based 4096 on
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kEnd + 30000), 0);
  for (std::int64_t bank = 65536; bank <= kImage; bank *= 2) {
    ASSERT_EQ(::pwrite(fd, "\x02\x00\x2E\x02", 4, kEnd - bank), 4);
  }
  ASSERT_EQ(::pwrite(fd, "LITEONIT", 8, kEnd - 8), 8);
  ::close(fd);
}

bool HasTemporaryFile(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".romcarve-")) return true;
  }
  return false;
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, RemovesTheTemporaryFileAndKeepsTheOldTarget) {
  const int signal_number = GetParam();
  test::TempDir dir;
  WriteHugeImageSource(dir.path() / "huge.exe");
  dir.Write("out.bin", std::string_view("previous image"));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(ROMCARVE_BINARY, ROMCARVE_BINARY, "huge.exe", "out.bin", nullptr);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(HasTemporaryFile(dir.path())) << "the write never started";
  ::kill(pid, signal_number);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
  EXPECT_EQ(dir.ReadText("out.bin"), "previous image");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace romcarve

namespace romcarve {
namespace {

TEST(ClosedOutput, DoesNotStopTheWriting) {
  test::TempDir dir;
  namespace s = samples;
  Bytes source = s::Filler(30000, 1);
  for (int row = 1; row <= 3; ++row) {
    source = s::Concat({source, s::SpecificPiece(row, 131072, 5), s::Filler(30000, 2)});
  }
  dir.Write("fw.exe", source);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);  // nobody reads what the tool prints
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(pipe_ends[1], 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(ROMCARVE_BINARY, ROMCARVE_BINARY, "fw.exe", "out.bin", nullptr);
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : {"out.bin", "out.bi1", "out.bi2"}) {
    EXPECT_EQ(dir.Read(name).size(), 131072u) << name;
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

}  // namespace
}  // namespace romcarve

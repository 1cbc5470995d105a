// An interrupted write must leave no temporary file, the old target as it was and the terminal
// with its own attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "samples/sample_builder.h"
#include "support/harness.h"

using romcarve::test::Bytes;

namespace romcarve {
namespace {

namespace fs = std::filesystem;

// A sparse source holding a 1 GiB generic image: copying it takes long enough to be interrupted.
void WriteHugeImageSource(const fs::path& path) {
  // The constants are 64-bit because offsets past 2 GiB must not depend on the width of int; the
  // shift itself needs the std::int64_t operand too.
  constexpr std::int64_t kImage = std::int64_t{1} << 30;
  constexpr std::int64_t kEnd = kImage + 4096;  // image from 0-based 4096 on
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Growing the file leaves holes that read as zeros, so a source of a little over 1 GiB takes
  // almost no disk space. 30000 bytes follow the image, which therefore does not end at the end of
  // the file.
  ASSERT_EQ(::ftruncate(fd, kEnd + 30000), 0);
  // Fifteen copies of the four bytes go in, at distances of 2^16, 2^17 and so on up to 2^30 before
  // the image's end. The last one lands on kEnd - 2^30 = 4096, the image's first byte.
  for (std::int64_t bank = 65536; bank <= kImage; bank *= 2) {
    ASSERT_EQ(::pwrite(fd, "\x02\x00\x2E\x02", 4, kEnd - bank), 4);
  }
  // These eight bytes are the last of the image, so kEnd is the offset just after them.
  ASSERT_EQ(::pwrite(fd, "LITEONIT", 8, kEnd - 8), 8);
  ::close(fd);
}

// Looks at the direct entries of `dir` alone. The iterator throws when the directory does not
// exist, so a caller that waits for a directory to appear must test for it first.
bool HasTemporaryFile(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".romcarve-")) return true;
  }
  return false;
}

// Both terminal kinds run on a pseudo-terminal and differ in TERM alone; kRedirected gives the
// program a pipe.
enum class Output { kColourTerminal, kDumbTerminal, kRedirected };

struct InterruptCase {
  int signal_number;
  Output output;
};

// Builds names such as SigtermRedirected. A signal other than SIGINT and SIGTERM falls through to
// Sighup, so a new one needs its own branch here: GoogleTest demands unique names within a suite.
std::string CaseName(const ::testing::TestParamInfo<InterruptCase>& info) {
  const char* signal_name = info.param.signal_number == SIGINT    ? "Sigint"
                            : info.param.signal_number == SIGTERM ? "Sigterm"
                                                                  : "Sighup";
  const char* output = info.param.output == Output::kColourTerminal ? "ColourTerminal"
                       : info.param.output == Output::kDumbTerminal ? "DumbTerminal"
                                                                    : "Redirected";
  return std::string(signal_name) + output;
}

// Appends what is there to read on `fd` within `wait`; false once the writers are gone (a
// pseudo-terminal master says so with EIO).
bool ReadSome(int fd, std::string& out, std::chrono::milliseconds wait) {
  pollfd polled{fd, POLLIN, 0};
  // A timeout counts as "writers still there", and so does a failed or interrupted poll. A hang-up
  // wakes poll even though only POLLIN was asked for, so the read below gets to see the end.
  if (::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  // At most 4096 bytes are taken per call and the rest waits for the next one. Zero bytes is the
  // end of a pipe; a read broken off by a signal is no end, so the caller tries again.
  return n > 0 || (n < 0 && errno == EINTR);
}

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, RemovesTheTemporaryFileAndLeavesTheTerminalAsFound) {
  const auto [signal_number, output] = GetParam();
  test::TempDir dir;
  WriteHugeImageSource(dir.path() / "huge.exe");
  // The old target needs known content, so that the check at the end can tell an untouched file
  // from a replaced or truncated one.
  dir.Write("out.bin", std::string_view("previous image"));

  int read_end = -1;
  int write_end = -1;
  if (output == Output::kRedirected) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
  } else {
    // Raw mode stops the terminal driver from turning each \n into \r\n, so `out` receives the
    // bytes as the program wrote them.
    termios raw{};
    ::cfmakeraw(&raw);
    // openpty hands back the master first: the test reads there, and the child gets the slave as
    // its standard output.
    ASSERT_EQ(::openpty(&read_end, &write_end, nullptr, &raw, nullptr), 0);
  }
  // The redirected case also gets TERM=xterm, so the absence of escape sequences there must come
  // from the output being a pipe, not from the terminal's name.
  const char* term = output == Output::kDumbTerminal ? "TERM=dumb" : "TERM=xterm";
  // This is the child's whole environment, so settings of the machine running the tests cannot
  // change what it prints.
  char* const env[] = {const_cast<char*>(term), const_cast<char*>("LC_ALL=C"), nullptr};
  // Taken before the fork, since getpid() in the child would give the child's own number.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child leaves with _exit, which neither flushes the copied stdio buffers nor runs the
    // test program's exit handlers. The codes 125, 126 and 127 tell which step failed, and the
    // parent prints them when it finds no death by signal.
    if (!test::BoundToTheTest(parent)) ::_exit(125);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(write_end, 1);
    ::dup2(null, 2);
    ::close(read_end);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execle(ROMCARVE_BINARY, ROMCARVE_BINARY, "huge.exe", "out.bin", nullptr, env);
    ::_exit(127);
  }
  // The parent's copy of the write end is closed right after this. While it stayed open, ReadSome
  // would never report that the writers are gone.
  test::StartedByTheTest(pid);
  ::close(write_end);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reading while waiting keeps the child from blocking on a full pipe or terminal buffer, and the
  // 2 ms wait paces the loop. The result is ignored: if the child ends early, the assertion below
  // reports it.
  while (!HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    ReadSome(read_end, out, std::chrono::milliseconds(2));
  }
  // Sending the signal before the temporary file exists would test nothing, so the test stops here
  // instead.
  ASSERT_TRUE(HasTemporaryFile(dir.path())) << "the write never started";
  ::kill(pid, signal_number);
  const auto end_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Collects the rest of the output, including what the program prints in answer to the signal,
  // until its side is closed or a minute has passed.
  while (std::chrono::steady_clock::now() < end_deadline &&
         ReadSome(read_end, out, std::chrono::milliseconds(100))) {
  }
  ::close(read_end);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  // A single extraction must die of the signal itself, so that a parent process sees the
  // interruption. An exit with 128 + the number, as a batch does, would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
  EXPECT_EQ(dir.ReadText("out.bin"), "previous image");
  if (output == Output::kColourTerminal) {
    const std::vector<std::string> sequences = test::ParseTerminal(out).sequences;
    // Two sequences at least: one that changed the attributes and the final reset. The assertion
    // is fatal because back() needs a sequence to return.
    ASSERT_GE(sequences.size(), 2u) << out;
    EXPECT_EQ(sequences.back(), "\x1b[0m") << "the last of " << sequences.size();
  } else {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  }
}

// Each signal is tried on the colour terminal, where there are attributes to restore; the other
// two outputs get one signal each.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(InterruptCase{SIGINT, Output::kColourTerminal},
                                           InterruptCase{SIGTERM, Output::kColourTerminal},
                                           InterruptCase{SIGHUP, Output::kColourTerminal},
                                           InterruptCase{SIGINT, Output::kDumbTerminal},
                                           InterruptCase{SIGTERM, Output::kRedirected}),
                         CaseName);

// An interrupted batch keeps the sources it finished, removes the image it was writing, says so
// in its summary, and exits with 128 + the signal's number.
TEST(BatchSignals, StopTheBatchInOrder) {
  test::TempDir dir;
  dir.Write("src/a.exe",
            samples::Concat({samples::Filler(50000, 1), samples::GenericImage(65536, 1),
                             samples::Filler(100, 2)}));
  // open() creates no directories, so src must already be there from writing a.exe.
  WriteHugeImageSource(dir.path() / "src/b.exe");
  // With one job the sources are taken in order, so this third one is still waiting when the
  // signal arrives during b.exe.
  dir.Write("src/c.exe", samples::Filler(70000, 3));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!test::BoundToTheTest(parent)) ::_exit(125);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(ends[1], 1);
    ::dup2(null, 2);
    ::close(ends[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(ROMCARVE_BINARY, ROMCARVE_BINARY, "--batch", "-j", "1", "out", "src", nullptr);
    ::_exit(127);
  }
  test::StartedByTheTest(pid);
  ::close(ends[1]);
  std::string out;
  // A batch gives each source a directory named after it, so b.exe is a directory here and the
  // temporary file appears inside it.
  const fs::path writing = dir.path() / "out/src/b.exe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(writing) && HasTemporaryFile(writing)) &&
         std::chrono::steady_clock::now() < deadline) {
    ReadSome(ends[0], out, std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(fs::exists(writing) && HasTemporaryFile(writing)) << "the write never started";
  ::kill(pid, SIGINT);
  // Reads to the end of the output, because the summary compared below is printed after the
  // signal.
  while (ReadSome(ends[0], out, std::chrono::milliseconds(100))) {
  }
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Unlike a single extraction, the batch ends by a normal exit: 128 + 2 = 130 for SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  // c.exe has no line and is not counted: the two sources are the finished a.exe and the
  // interrupted b.exe.
  EXPECT_EQ(out,
            "src/a.exe: generic image -> out/src/a.exe/FIRMWARE.BIN\n"
            "src/b.exe: interrupted\n"
            "Batch: 2 sources, 1 image written, 1 distinct, 0 with nothing, 0 with an error, 0 "
            "skipped; interrupted by signal 2.\n");
  EXPECT_TRUE(fs::exists(dir.path() / "out/src/a.exe/FIRMWARE.BIN"));
  EXPECT_FALSE(HasTemporaryFile(writing));
  EXPECT_FALSE(fs::exists(writing / "FIRMWARE.BIN"));
}

// The signals the batch stops for, as a mask of /proc's SigBlk.
constexpr std::uint64_t kStopSignals = (std::uint64_t{1} << (SIGINT - 1)) |
                                       (std::uint64_t{1} << (SIGTERM - 1)) |
                                       (std::uint64_t{1} << (SIGHUP - 1));

// The SigBlk of every thread of `pid` but the first, while it has any.
std::vector<std::uint64_t> WorkerMasks(pid_t pid) {
  std::vector<std::uint64_t> masks;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  // With the error code, a process that is already gone gives an empty list instead of an
  // exception.
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    // The first thread's id equals the process id.
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // What follows the seven characters of the label is a tab and hexadecimal digits; stoull
      // skips the tab.
      if (line.starts_with("SigBlk:")) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
  }
  return masks;
}

// Workers never take a stop signal, so none can land between a temporary file's creation and
// its registration; the main thread takes it and ends the batch soon, deep in a long search.
TEST(BatchSignals, OnlyTheMainThreadTakesThemAndOneEndsALongSearch) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "src");
  for (const char* name : {"src/a.bin", "src/b.bin"}) {
    { std::ofstream create(dir.path() / name); }
    // The file must exist and be closed before it is resized. Each becomes a 1 TiB hole, and two
    // of them keep both workers searching.
    fs::resize_file(dir.path() / name, std::uintmax_t{1} << 40);
  }
  const pid_t pid = test::StartBinary({"--batch", "-j", "2", "out", "src"}, dir.path());
  ASSERT_GE(pid, 0);
  std::vector<std::uint64_t> masks;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (masks.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    masks = WorkerMasks(pid);
  }
  // Not fatal, so that the child is still signalled and reaped below when the count is wrong.
  EXPECT_EQ(masks.size(), 2u);
  // Signal n is bit n - 1, so SIGHUP, SIGINT and SIGTERM (1, 2 and 15) make 0x4003, and a worker
  // must block all three.
  for (const std::uint64_t mask : masks) EXPECT_EQ(mask & kStopSignals, kStopSignals) << mask;
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A promise, with a margin for a loaded machine: the searches of 1 TiB each take far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

}  // namespace
}  // namespace romcarve

namespace romcarve {
namespace {

TEST(ClosedOutput, DoesNotStopTheWriting) {
  test::TempDir dir;
  namespace s = samples;
  Bytes source = s::Filler(30000, 1);
  // Three pieces make three output files, so there is still writing to do after a failed print.
  for (int row = 1; row <= 3; ++row) {
    source = s::Concat({source, s::SpecificPiece(row, 131072, 5), s::Filler(30000, 2)});
  }
  dir.Write("fw.exe", source);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);  // nobody reads what the tool prints
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored SIGPIPE would be inherited through exec and hide the problem, so the child
    // restores the default, under which writing to the closed pipe kills a program that takes no
    // care.
    if (!test::BoundToTheTest(parent)) ::_exit(125);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(pipe_ends[1], 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(ROMCARVE_BINARY, ROMCARVE_BINARY, "fw.exe", "out.bin", nullptr);
    ::_exit(127);
  }
  test::StartedByTheTest(pid);
  ::close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The first piece takes the target's name; the second and third replace the last letter of the
  // extension with 1 and 2.
  for (const char* name : {"out.bin", "out.bi1", "out.bi2"}) {
    EXPECT_EQ(dir.Read(name).size(), 131072u) << name;
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

}  // namespace
}  // namespace romcarve

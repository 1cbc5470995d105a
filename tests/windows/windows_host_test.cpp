// What only the Windows build does, run under wine: names with drive letters, backslashes and the
// characters Windows forbids, file identity across Windows spellings, Ctrl+C, and the colours of
// the Windows console, which wine shows on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kImageSize = 65536;

Bytes Updater() {
  return samples::Concat(
      {samples::Filler(100000, 1), samples::GenericImage(kImageSize, 1), samples::Filler(7000, 2)});
}

Bytes Image() {
  const Bytes all = Updater();
  return Bytes(all.begin() + 100000, all.begin() + 100000 + kImageSize);
}

std::string FoundLines() {
  return Crlf({"Reading FW.EXE", "A working sequence with size of " + std::to_string(kImageSize) +
                                     " B has been found."});
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return text;
}

// Wine shows the whole Linux file system as drive Z:.
std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Drive Q: is not among wine's drives (C: and Z:).
TEST(WindowsNames, UnusableSourceNamesReportTheirError) {
  struct Case {
    std::string source;
    int error;
  };
  const std::vector<Case> cases = {
      {"fw\"x.exe", 64}, {"fw<x.exe", 64},     {"fw>x.exe", 64}, {"fw|x.exe", 64},
      {"fw:x.exe", 64},  {"Q:\\fw.exe", 68},   {"q:fw.exe", 68}, {"nodir\\fw.exe", 76},
      {"sub\\", 75},     {"Z:\\nodir\\x", 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    // The refused names exist on the Linux side, so only the name check can refuse them.
    if (c.error == 64) dir.Write(c.source, Updater());
    dir.Write("fw.exe", Updater());
    fs::create_directory(dir.path() / "sub");
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary({c.source, "out.bin"}, dir.path());
    EXPECT_EQ(run.out, Banner() + ErrorReport(c.error));
    EXPECT_EQ(run.status, c.error);
    EXPECT_TRUE(
        run.err.starts_with("romcarve: error " + std::to_string(c.error) + ": " + c.source + ": "))
        << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

TEST(WindowsNames, SourcesAreFoundByWindowsSpellings) {
  struct Case {
    std::string label;
    std::string file;
    std::string typed;  // empty: the absolute Windows name of the file
  };
  const std::vector<Case> cases = {
      {"backslashes", "sub/fw.exe", "sub\\fw.exe"},
      {"other letter case, natively", "sub/fw.exe", "SUB\\FW.EXE"},
      {"drive and its current directory", "fw.exe", "Z:fw.exe"},
      {"absolute with its drive", "fw.exe", ""},
      {"characters Windows allows", "FW [BS0B]+1,2;a=b.EXE", "FW [BS0B]+1,2;a=b.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write(c.file, samples::Filler(30000, 3));
    const std::string typed = c.typed.empty() ? WindowsPath(dir.path() / c.file) : c.typed;
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary({typed, "out.bin"}, dir.path());
    EXPECT_TRUE(run.out.starts_with(Banner() + Crlf({"Reading " + Upper(typed)}))) << run.out;
    EXPECT_EQ(run.out.find(" has occured. "), std::string::npos);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

TEST(WindowsTarget, TheSourceUnderWindowsSpellingsIsRefused) {
  TempDir dir;
  dir.Write("fw.exe", Updater());
  fs::create_directory(dir.path() / "sub");
  const auto before = CaptureTree(dir.path());
  for (const std::string& target : {std::string(".\\FW.EXE"), std::string("sub\\..\\Fw.exe"),
                                    std::string("Z:fw.exe"), WindowsPath(dir.path() / "FW.EXE")}) {
    SCOPED_TRACE(target);
    const RunResult run = RunBinary({"fw.exe", target}, dir.path());
    EXPECT_EQ(run.out, Banner() + FoundLines() + ErrorReport(55));
    EXPECT_EQ(run.status, 55);
    EXPECT_TRUE(run.err.starts_with("romcarve: error 55: " + target + ": ")) << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

TEST(WindowsTarget, UnusableTargetsAreRefusedBeforeWriting) {
  struct Case {
    std::string target;
    int error;
  };
  const std::vector<Case> cases = {
      {"Q:\\out.bin", 68}, {"out|x.bin", 64}, {"nodir\\out.bin", 76}, {"old.bin", 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    dir.Write("fw.exe", Updater());
    // Without write permission on the Linux side, wine gives it the read-only attribute.
    const fs::path old = dir.Write("old.bin", std::string_view("previous image"));
    fs::permissions(old, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary({"fw.exe", c.target}, dir.path());
    EXPECT_EQ(run.out, Banner() + FoundLines() + ErrorReport(c.error));
    EXPECT_EQ(run.status, c.error);
    EXPECT_TRUE(
        run.err.starts_with("romcarve: error " + std::to_string(c.error) + ": " + c.target + ": "))
        << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

// The temporary file is made in the target's own directory, or the rename over the old file
// could not work; nothing of it is left behind.
TEST(WindowsTarget, ImageReplacesAnOldFileBehindBackslashes) {
  TempDir dir;
  dir.Write("fw.exe", Updater());
  dir.Write("sub/out.bin", samples::Filler(200000, 9));
  const RunResult run = RunBinary({"fw.exe", "sub\\out.bin"}, dir.path());
  EXPECT_EQ(run.out, Banner() + FoundLines() + Crlf({"Writing to SUB\\OUT.BIN", "Done OK."}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(dir.Read("sub/out.bin") == Image());
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fw.exe", "sub"}));
  EXPECT_EQ(Entries(dir.path() / "sub"), (std::vector<std::string>{"out.bin"}));
}

bool HasTemporaryFile(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".romcarve-")) return true;
  }
  return false;
}

// Wine hands SIGINT to the program as Ctrl+C. A sparse source with a 1 GiB image keeps the run
// writing long enough to be interrupted.
TEST(WindowsInterrupt, CtrlCRemovesTheTemporaryFileAndKeepsTheOldTarget) {
  TempDir dir;
  {
    constexpr std::int64_t kImage = std::int64_t{1} << 30;
    constexpr std::int64_t kEnd = kImage + 4096;
    const int fd = ::open((dir.path() / "huge.exe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kEnd + 30000), 0);
    for (std::int64_t bank = 65536; bank <= kImage; bank *= 2) {
      ASSERT_EQ(::pwrite(fd, "\x02\x00\x2E\x02", 4, kEnd - bank), 4);
    }
    ASSERT_EQ(::pwrite(fd, "LITEONIT", 8, kEnd - 8), 8);
    ::close(fd);
  }
  dir.Write("out.bin", std::string_view("previous image"));

  const pid_t pid = StartBinary({"huge.exe", "out.bin"}, dir.path());
  ASSERT_GE(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(HasTemporaryFile(dir.path())) << "the write never started";
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  // STATUS_CONTROL_C_EXIT, of which a Linux parent sees the low byte.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0x3A);
  // The file goes when wine's server closes the dead process's handles, a moment after waitpid.
  const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < closed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
  EXPECT_EQ(dir.ReadText("out.bin"), "previous image");
}

// Wine's console shows attributes as SGR colours; light grey, the console's own colour, may come
// out as the terminal's default.
bool IsLightGrey(int colour) { return colour == 37 || colour == kDefaultColour; }

TEST(WindowsConsole, BannerAndErrorReportInTheirColours) {
  TempDir dir;
  // Wine shows the console's characters in the locale's character set.
  const RunResult run = RunInPty({}, dir.path(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(run.status, 6);
  const TerminalOutput screen = ParseTerminal(run.out);
  std::vector<std::string> expected = SplitLines(Banner() + ErrorReport(6));
  // On the console the code page 437 quotation marks are characters, whatever the code page.
  expected[4].clear();
  for (int i = 0; i < 9; ++i) expected[4] += "\u00bb";
  expected[4] += " I do not make anything else than FREEWARE.  Enjoy! ";
  for (int i = 0; i < 9; ++i) expected[4] += "\u00ab";
  ASSERT_GE(screen.lines.size(), expected.size()) << run.out;
  const std::vector<std::pair<std::size_t, int>> colours = {
      {0, 97}, {1, 33}, {2, 32}, {3, 32}, {4, 33}, {6, 31}, {8, 31}, {9, 31}, {10, 31}, {11, 91}};
  for (const auto& [index, colour] : colours) {
    SCOPED_TRACE("line " + std::to_string(index + 1));
    EXPECT_EQ(screen.lines[index].text, expected[index]);
    EXPECT_EQ(screen.lines[index].colour, colour);
    EXPECT_TRUE(screen.lines[index].one_colour);
  }
  // That the console gets its own colour back at the end cannot be seen here: wine's console
  // shows a colour only with the next character drawn. tests/windows/native reads the console's
  // attributes themselves, after a Ctrl+C.

  const RunResult plain = RunInPty({}, dir.path(), {"LANG=C", "LC_ALL=C", "NO_COLOR=1"});
  EXPECT_EQ(plain.status, 6);
  for (const std::string& sequence : ParseTerminal(plain.out).sequences) {
    EXPECT_FALSE(sequence.ends_with("m") && sequence != "\x1b[m" && sequence != "\x1b[0m")
        << "colour under NO_COLOR: " << sequence.substr(1);
  }
}

TEST(WindowsConsole, CreditsClearTheScreenAndUseTheirColours) {
  TempDir dir;
  const RunResult run = RunInPty({"/thanx"}, dir.path(), {"LANG=C", "LC_ALL=C"});
  EXPECT_EQ(run.status, 0);
  // The screen is cleared and the cursor homed before the first line.
  const std::size_t title = run.out.find('*');
  ASSERT_NE(title, std::string::npos) << run.out;
  const std::size_t home = run.out.rfind("\x1b[H", title);
  ASSERT_NE(home, std::string::npos) << run.out;
  const std::string before_home = run.out.substr(0, home);
  EXPECT_TRUE(before_home.find("\x1b[2J") != std::string::npos ||
              before_home.find("\x1b[J") != std::string::npos ||
              before_home.find("\x1b[K") != std::string::npos)
      << "nothing erased before the cursor went home";

  TempDir plain_dir;
  const std::vector<std::string> expected = SplitLines(RunBinary({"/thanx"}, plain_dir.path()).out);
  ASSERT_EQ(expected.size(), 14u);
  const TerminalOutput screen = ParseTerminal(run.out.substr(home));
  ASSERT_GE(screen.lines.size(), 14u) << run.out.substr(home);
  for (std::size_t i = 1; i < 14; ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(screen.lines[i].text, expected[i]);
    if (i == 12) continue;  // one blank: a console need not colour it
    const int colour = screen.lines[i].colour;
    if (i == 2) {
      EXPECT_TRUE(IsLightGrey(colour)) << colour;
    } else {
      EXPECT_EQ(colour, i == 1 ? 97 : i < 11 ? 96 : 92);
    }
  }
}

}  // namespace
}  // namespace romcarve::test

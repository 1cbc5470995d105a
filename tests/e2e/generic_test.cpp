// Whole runs that end in a generic image: what is printed, what lands in the target, and that
// the source and any old target survive every failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
using samples::Put;

// Takes a string literal together with its length, so zero bytes inside it count. N includes the
// terminating NUL, hence N - 1. A view made from a plain char pointer would stop at the first zero
// and cut "\x02\x00\x2E\x02" down to one byte.
template <std::size_t N>
constexpr std::string_view Raw(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

// The six bank headers. The second pattern leaves the fourth byte free, so any byte there must
// still count.
constexpr std::string_view kHeaders[] = {
    Raw("\x02\x00\x2E\x02"), Raw("\x02\xEF\x97\xC3"), Raw("\x02\x06\x7B\x02"),
    Raw("\x02\x06\x1C\x02"), Raw("\x02\x60\x00\x02"), Raw("\x02\x05\x3E\x02"),
};

// The name is expected in upper case although the tests pass "fw.exe", and the size is in decimal
// without separators.
std::string FoundLines(std::int64_t size) {
  return Crlf({"Reading FW.EXE",
               "A working sequence with size of " + std::to_string(size) + " B has been found."});
}

// The complete standard output of a successful run. Tests compare it for equality, so one extra or
// missing line fails them.
std::string Extracted(std::int64_t size) {
  return Banner() + FoundLines(size) + Crlf({"Writing to OUT.BIN", "Done OK."});
}

// Names of everything in `dir`, so a leftover temporary file shows up as an extra entry. The order
// in which a directory is iterated is unspecified, so the names are sorted before they are
// compared with a fixed list.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One built source and the image the run must take out of it. The image fills the half-open range
// from end - size to end: for end 150001 and size 65536 it starts at offset 84465.
struct ExtractCase {
  std::string name;
  std::size_t length;
  std::size_t end;  // 0-based offset just behind the built image
  std::int64_t size;
  int form;
  // Kept apart from `size` so that a case can expect a find of another length than the image that
  // was built. Both share the same end, so only the start would move.
  std::int64_t found;  // the size the run must report and write, ending at `end` as well
  // Changes the built source before it is written to disk. The expected bytes are cut from the
  // source after this step, so they include the change. A null function means no change.
  std::function<void(Bytes&)> tweak = nullptr;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

// Which windows find which image is the search's own table; these check the bytes written.
class GenericExtraction : public ::testing::TestWithParam<ExtractCase> {};

// Runs the tool on a built source and compares the target with the same range cut out of that
// source, so the expectation does not depend on how the image was built.
TEST_P(GenericExtraction, WritesExactlyTheImage) {
  const ExtractCase& c = GetParam();
  TempDir dir;
  Bytes source = WithImage(c.length, c.end, c.size, c.form);
  if (c.tweak) c.tweak(source);
  // The state is captured after the tweak and the backdating and before the run, so the comparison
  // at the end sees only what the tool did.
  Backdate(dir.Write("fw.exe", source));
  const FileState source_before = CaptureFile(dir.path() / "fw.exe");

  const RunResult run = RunBinary({"fw.exe", "out.bin"}, dir.path());
  EXPECT_EQ(run.out, Extracted(c.found));
  EXPECT_TRUE(IsRedirectedForm(run.out));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The start is counted back from the end by the size that must be found, not by the size that
  // was built.
  EXPECT_TRUE(SameBytes(
      dir.Read("out.bin"),
      Slice(source, c.end - static_cast<std::size_t>(c.found), static_cast<std::size_t>(c.found))));
  EXPECT_EQ(CaptureFile(dir.path() / "fw.exe"), source_before);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fw.exe", "out.bin"}));
}

// The offsets are mostly odd or unaligned, so a search that steps in whole blocks would miss them.
// The second case leaves just four bytes behind the image. Case names become part of the test
// names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Generic, GenericExtraction,
    ::testing::Values(ExtractCase{"Form1Of64KiB", 200000, 150001, 65536, 1, 65536},
                      ExtractCase{"Form3OfOneMiBWithOtisEndingTheSource", 1100004, 1100000, 1 << 20,
                                  3, 1 << 20},
                      ExtractCase{"EveryBankHeaderPattern", 2300000, 2222222, 1 << 21, 1, 1 << 21,
                                  [](Bytes& b) {
                                    // Puts a different header at each doubling distance in front
                                    // of the end: 65536 bytes for k = 0, up to 65536 << 5 =
                                    // 2097152 for k = 5. The last distance equals the image size,
                                    // so that header lands on the image's first bytes, at offset
                                    // 125070. A pattern that is not recognised would break the
                                    // find at its own distance.
                                    for (std::size_t k = 0; k < 6; ++k) {
                                      Put(b, 2222222 - (std::size_t{65536} << k), kHeaders[k]);
                                    }
                                  }}),
    [](const auto& tested) { return tested.param.name; });

// The old target has 3145728 bytes and the image 131072. Writing over the old file without cutting
// it would leave a tail of old bytes, which the comparison of the whole target catches.
TEST(GenericTarget, LongerOldTargetIsReplacedByExactlyTheImage) {
  TempDir dir;
  const Bytes source = WithImage(400000, 300000, 131072, 1);
  dir.Write("fw.exe", source);
  dir.Write("out.bin", samples::Filler(3 << 20, 9));

  const RunResult run = RunBinary({"fw.exe", "out.bin"}, dir.path());
  EXPECT_EQ(run.out, Extracted(131072));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(dir.Read("out.bin"), Slice(source, 300000 - 131072, 131072)));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fw.exe", "out.bin"}));
}

// Refusal must rest on which file the target is, not on how its name is spelt. The tree is
// captured once, after the links and the directory exist, and must be unchanged after each
// attempt.
TEST(GenericTarget, TheSourceUnderAnyNameIsRefusedBeforeWriting) {
  TempDir dir;
  Backdate(dir.Write("fw.exe", WithImage(300000, 250000, 65536, 2)));
  // The link's text is relative and is resolved from the directory the link lies in.
  fs::create_symlink("fw.exe", dir.path() / "soft.bin");
  fs::create_hard_link(dir.path() / "fw.exe", dir.path() / "hard.bin");
  fs::create_directory(dir.path() / "sub");
  const auto before = CaptureTree(dir.path());
  // Two spellings that differ in case alone, an absolute path, a detour through "sub", which has
  // to exist for ".." to resolve, and the two links.
  const std::vector<std::string> targets = {
      "FW.EXE",        "Fw.exe",   (dir.path() / "fw.exe").string(),
      "sub/../fw.exe", "soft.bin", "hard.bin"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const RunResult run = RunBinary({"fw.exe", target}, dir.path());
    // The search has finished and reported its find, but no "Writing to" line appears, so the
    // refusal comes before the write is announced. The exit status repeats the error number.
    EXPECT_EQ(run.out, Banner() + FoundLines(65536) + ErrorReport(55));
    EXPECT_EQ(run.status, 55);
    EXPECT_TRUE(run.err.starts_with("romcarve: error 55: ")) << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

// The missing directory is noticed after the search and before "Writing to" is printed. The
// unchanged tree also proves that "nodir" was not created on the way.
TEST(GenericTarget, MissingDirectoryIsError76) {
  TempDir dir;
  Backdate(dir.Write("fw.exe", WithImage(300000, 250000, 65536, 1)));
  const auto before = CaptureTree(dir.path());
  const RunResult run = RunBinary({"fw.exe", "nodir/out.bin"}, dir.path());
  EXPECT_EQ(run.out, Banner() + FoundLines(65536) + ErrorReport(76));
  EXPECT_EQ(run.status, 76);
  EXPECT_TRUE(run.err.starts_with("romcarve: error 76: nodir/out.bin: ")) << run.err;
  EXPECT_EQ(CaptureTree(dir.path()), before);
}

// A write that fails once "Writing to" is out: the old target stays as it was and no temporary
// file is left beside it.
TEST(GenericTarget, FailedWriteKeepsTheOldTarget) {
  struct Case {
    std::string label;
    std::string target;
    // Standard output shows the target in upper case, while standard error repeats it as it was
    // typed, so both spellings are needed.
    std::string shown;
    // Starts the tool through a shell that lowers the file size limit first; the limit survives
    // exec. 100 blocks are 51200 or 102400 bytes, against an image of 1048576. The shell's $0 is
    // the binary and "$@" holds its arguments.
    bool size_limit;
  };
  // /dev/full can be opened but refuses data with "no space left". In that case out.bin is a
  // bystander that must stay as it was; in the other it is the target itself.
  const std::vector<Case> cases = {
      {"device without room", "/dev/full", "/DEV/FULL", false},
      {"file size limit", "out.bin", "OUT.BIN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    Backdate(dir.Write("fw.exe", WithImage(1200000, 1100000, 1 << 20, 1)));
    Backdate(dir.Write("out.bin", std::string_view("previous image")));
    const auto before = CaptureTree(dir.path());
    // Far below the image in blocks of 512 or of 1024 bytes alike.
    const RunResult run = c.size_limit ? RunProgram("/bin/sh",
                                                    {"-c", "ulimit -f 100; exec \"$0\" \"$@\"",
                                                     ROMCARVE_BINARY, "fw.exe", c.target},
                                                    dir.path())
                                       : RunBinary({"fw.exe", c.target}, dir.path());
    EXPECT_EQ(run.out,
              Banner() + FoundLines(1 << 20) + Crlf({"Writing to " + c.shown}) + ErrorReport(61));
    // Going beyond the file size limit also raises SIGXFSZ, which ends a process by default. An
    // orderly status of 61 therefore needs the tool to outlive that signal and see the write fail.
    EXPECT_EQ(run.status, 61);
    EXPECT_TRUE(run.err.starts_with("romcarve: error 61: " + c.target + ": ")) << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

// Copyright lines and code name these texts long before any image; an image end that leaves
// no room for 64 KiB in front of it is no image, and the search goes on.
TEST(GenericSearch, SignatureTextInTheFirst64KiBDoesNotStopTheSearch) {
  struct Case {
    std::string label;
    std::size_t offset;
    std::string_view text;
  };
  // Each text lies so early that 65536 bytes do not fit in front of its end. For the last one,
  // 65527 + 8 gives 65535 as a 0-based offset, which is byte 65536 when counting from 1, so the
  // start falls one byte short of the file.
  const std::vector<Case> cases = {
      {"copyright line", 30000, "(C) Copyright LITE-ON IT CORPORATION"},
      {"at the first byte", 0, "LITEONIT"},
      // Its image end is 65536 exactly: the candidate start lies just before byte 1.
      {"ending at 64 KiB", 65527, "LITEONIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // The real image starts at 500000 - 131072 = 368928, well behind all three texts, so it is
    // found only if the search carries on past them.
    Bytes source = WithImage(600000, 500000, 131072, 1);
    // A header at byte 1 would turn a candidate start one byte late into a bogus find.
    if (c.offset != 0) Put(source, 0, kHeaders[0]);
    Put(source, c.offset, c.text);
    dir.Write("fw.exe", source);
    const RunResult run = RunBinary({"fw.exe", "out.bin"}, dir.path());
    EXPECT_EQ(run.out, Extracted(131072));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(dir.Read("out.bin"), Slice(source, 500000 - 131072, 131072)));
  }
}

// Only the beginning of the output is fixed, since the specific search prints its own lines after
// it. The unchanged tree shows that neither search wrote anything.
TEST(GenericSearch, NoImageGoesOnToTheSpecificSearch) {
  struct Case {
    std::string label;
    std::function<Bytes()> source;
  };
  const std::vector<Case> cases = {
      {"filler only", [] { return samples::Filler(300000, 4); }},
      {"signature without a bank header",
       [] {
         Bytes b = samples::Filler(300000, 4);
         // The text ends at 200008 and so leaves more than 64 KiB in front of it. Room is not what
         // rules this candidate out; the lack of a bank header is.
         Put(b, 200000, "LITEONIT");
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    Backdate(dir.Write("fw.exe", c.source()));
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary({"fw.exe", "out.bin"}, dir.path());
    EXPECT_TRUE(run.out.starts_with(
        Banner() +
        Crlf({"Reading FW.EXE", "No generic firmware for new CD writer by Lite-ON found."})))
        << run.out;
    EXPECT_EQ(run.out.find("A working sequence"), std::string::npos);
    EXPECT_EQ(run.out.find("Writing to"), std::string::npos);
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

// On a terminal the text must equal that of a redirected run, with colour added. The expected
// lines are thus taken from the same helper the redirected tests use.
TEST(GenericTerminal, DoneOkIsYellowAndTheRestLightGrey) {
  TempDir dir;
  dir.Write("fw.exe", WithImage(300000, 250000, 65536, 1));
  const RunResult run = RunInPty({"fw.exe", "out.bin"}, dir.path(), {"LANG=C", "LC_ALL=C"});
  EXPECT_EQ(run.status, 0);
  const TerminalOutput screen = ParseTerminal(run.out);
  const std::vector<std::string> expected = SplitLines(Extracted(65536));
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same
  // counter.
  ASSERT_EQ(screen.lines.size(), expected.size());
  // The first six lines take part in the count above but are not compared here.
  for (std::size_t i = 6; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(screen.lines[i].text, expected[i]);
    // 93 is the bright yellow foreground and 37 the plain light grey one; only the last line,
    // "Done OK.", gets the former.
    EXPECT_EQ(screen.lines[i].colour, i + 1 == expected.size() ? 93 : 37);
    EXPECT_TRUE(screen.lines[i].one_colour);
  }
  // Whatever colours were set before, the final escape sequence has to be the reset, or the user's
  // prompt would inherit the last colour.
  const std::size_t last_escape = run.out.rfind('\x1b');
  ASSERT_NE(last_escape, std::string::npos);
  EXPECT_TRUE(run.out.substr(last_escape).starts_with("\x1b[0m"));
}

// Slow: reads 4.5 GiB, most of it holes. Leave it out with --gtest_filter=-GenericSlow.*
TEST(GenericSlow, SparseSourceBeyond4GiB) {
  constexpr std::int64_t kLength = (std::int64_t{9} << 29) + 4321;  // 4.5 GiB and a bit
  // The image starts at 4830739632, beyond what 32 bits hold. An offset cut to 32 bits would point
  // to 535772336, inside a hole, so such a slip cannot pass unnoticed.
  constexpr std::int64_t kEnd = kLength - 54321;
  constexpr std::int64_t kSize = 1 << 20;
  TempDir dir;
  const fs::path path = dir.path() / "fw.exe";
  const Bytes image = samples::GenericImage(kSize, 2);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole that reads as zeros, so the source takes up
    // little more disk space than the image itself.
    ASSERT_EQ(::ftruncate(fd, kLength), 0);
    ASSERT_EQ(::pwrite(fd, image.data(), image.size(), kEnd - kSize),
              static_cast<ssize_t>(image.size()));
    ::close(fd);
  }
  Backdate(path);
  // Size, modification time and the image's own bytes are checked for this source; the holes are
  // not compared. The descriptor is closed and the time set back before this is taken.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const auto started = std::chrono::steady_clock::now();
  const RunResult run = RunBinary({"fw.exe", "out.bin"}, dir.path(), {}, std::chrono::minutes(5));
  // The duration is recorded and printed but not asserted. The one limit is the five minutes given
  // to the run, checked through `timed_out`.
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  std::cout << "[          ] 4.5 GiB sparse source searched and extracted in " << seconds << " s\n";

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, Extracted(kSize));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(dir.Read("out.bin"), image));

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kLength);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Reads back just the image's range, to show that the source still holds the same bytes after
  // the run.
  Bytes kept(image.size());
  EXPECT_EQ(::pread(fd, kept.data(), kept.size(), kEnd - kSize), static_cast<ssize_t>(kept.size()));
  ::close(fd);
  EXPECT_TRUE(SameBytes(kept, image));
}

}  // namespace
}  // namespace romcarve::test

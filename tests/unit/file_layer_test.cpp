/*
 * Checks how names are made visible, how a source is read by position and how a target is written
 * and swapped in, on real files through PosixOs. A TargetFile is given the open SourceFile so that
 * it can refuse to overwrite it; it takes blocks through WriteNext and puts them in place of an
 * old file at Commit. Inner scopes destroy it before the directory is inspected, so leftovers of
 * its cleanup would show. Failures arrive as RunError, which ErrorOf turns into a number to
 * compare. WritebackOs sits between TargetFile and the system to record the order of writes and
 * disk queueing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <numeric>
#include <vector>

#include "files/error.h"
#include "files/names.h"
#include "files/os.h"
#include "files/source_file.h"
#include "files/target_file.h"
#include "samples/sample_builder.h"
#include "support/forwarding_os.h"
#include "support/harness.h"

namespace romcarve {
namespace {

using test::Bytes;
using test::TempDir;

// The bytes run 1, 8, 15 and so on modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes, so data read a few positions off compares unequal.
Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// Gives 0 when the action throws nothing, so a missing failure shows as a mismatch with the
// expected number. Exceptions other than RunError pass through and fail the test.
ErrorNumber ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError& error) {
    return error.number();
  }
  return ErrorNumber{0};
}

// Escaped is what could move the terminal or pass for another name, and nothing that a name
// shows as itself: no letter of UTF-8 nor a byte that can start no escape.
TEST(Names, VisibleEscapesControlCharactersOnly) {
  struct Case {
    std::string text;
    std::string shown;
    // Kept apart from whether the text changes: a backslash is doubled to keep the escapes
    // unambiguous, yet it is no control character.
    bool control;
  };
  const std::vector<Case> cases = {
      {"a\tb\nc\rd", "a\\tb\\nc\\rd", true},
      {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01", true},
      {"\xC2\x9B\xC2\x80", "\\xc2\\x9b\\xc2\\x80", true},  // C1 as UTF-8
      {"\x9B\x85", "\\x9b\\x85", true},                    // C1 of an 8-bit character set
      {"\xC2\xA0\xC3\xA4\xE2\x82\xAC", "\xC2\xA0\xC3\xA4\xE2\x82\xAC", false},
      {"caf\xE9 \xFF", "caf\xE9 \xFF", false},
      {"a\\n", "a\\\\n", false},
      // The bounds: the last control and the first character of each range.
      {"\x1f\x20", "\\x1f ", true},
      {"\x9f", "\\x9f", true},
      {"\xa0", "\xa0", false},
      {"\xC2\x9F", "\\xc2\\x9f", true},
      // What reorders or hides what is shown, wherever it stands.
      {"fw\u202Eexe.bin", "fw\\u{202e}exe.bin", true},
      {"\u202A\u202D\u2066\u2069\u200E\u200F\u061C",
       "\\u{202a}\\u{202d}\\u{2066}\\u{2069}\\u{200e}\\u{200f}\\u{061c}", true},
      {"a\u200Bb\u2060c\uFEFFd\u00ADe", "a\\u{200b}b\\u{2060}c\\u{feff}d\\u{00ad}e", true},
      {"x\u2028y", "x\\u{2028}y", true},
      {"\U000E0041", "\\u{e0041}", true},
      {"\u2029\u2065\u2070", "\\u{2029}\u2065\u2070", true},
      // A combining mark where a name begins, not where it marks a letter.
      {"\u0301a/\u0308b", "\\u{0301}a/\\u{0308}b", true},
      {"cafe\u0301", "cafe\u0301", false},
      {"\u02FFa", "\u02FFa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Visible(c.text), c.shown);
    EXPECT_EQ(HoldsControl(c.text), c.control) << c.shown;
  }
  // As the shell's $'...' spells what it escapes by its code point.
  EXPECT_EQ(Visible("a\u202Eb\U000E0041", VisibleFor::kShell), "a\\u202eb\\U000e0041");
}

TEST(SourceFile, ReadsBehindTheEndAsZerosWithoutError) {
  TempDir dir;
  const Bytes content = Counting(40000);
  const auto path = dir.Write("src.exe", content);
  PosixOs os;
  SourceFile source(os, path.string());
  ASSERT_EQ(source.FileLength(), 40000);

  // The last generic window: the last 20000 bytes and 8 zeros.
  Bytes window(20008);
  // Positions count from 1: position 20001 is index 20000, which leaves 20000 bytes for a window
  // of 20008.
  source.ReadAt(40000 - 19999, window);
  EXPECT_TRUE(std::equal(window.begin(), window.begin() + 20000, content.end() - 20000));
  EXPECT_EQ(Bytes(window.begin() + 20000, window.end()), Bytes(8, 0));
  // The zeros filled in behind the end do not count: the position stops at the source's length.
  EXPECT_EQ(source.LastPosition(), 40000);

  // A sequential read running over the end, then one wholly behind it.
  Bytes block(16384);
  source.SeekTo(30000);
  // A seek leaves the position one before the byte to be read next, so the read starts at index
  // 29999 and finds 40000 - 29999 = 10001 bytes.
  EXPECT_EQ(source.LastPosition(), 29999);
  source.ReadNext(block);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 10001, content.begin() + 29999));
  EXPECT_EQ(Bytes(block.begin() + 10001, block.end()), Bytes(16384 - 10001, 0));
  EXPECT_EQ(source.LastPosition(), 40000);
  // Filled with 0xAA so that the zeros below must come from the read and not from a buffer left
  // untouched.
  Bytes look(200, 0xAA);
  source.ReadNext(look);
  EXPECT_EQ(look, Bytes(200, 0));
  EXPECT_EQ(source.LastPosition(), 40000);

  // A read placed wholly behind the end leaves the position one before its start, 50000, and does
  // not pull it back to the length.
  source.ReadAt(50001, look);
  EXPECT_EQ(source.LastPosition(), 50000);

  // There is no position 0, the first byte being 1, and a negative seek is refused the same way.
  EXPECT_EQ(ErrorOf([&] { source.ReadAt(0, look); }), ErrorNumber::kBadPosition);
  EXPECT_EQ(ErrorOf([&] { source.SeekTo(-5); }), ErrorNumber::kBadPosition);
}

TEST(SourceFile, SequentialReadsFollowEachOther) {
  TempDir dir;
  const Bytes content = Counting(70000);
  PosixOs os;
  SourceFile source(os, dir.Write("s", content).string());
  Bytes block(16384);
  source.SeekTo(100);
  source.ReadNext(block);
  EXPECT_EQ(source.LastPosition(), 100 + 16383);
  source.ReadNext(block);
  // The first block took positions 100 to 16483, so the second begins at 16484, which is index
  // 16483.
  EXPECT_EQ(block.front(), content[100 + 16384 - 1]);
}

TEST(SourceFile, RefusesWhatItCannotRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  // A plain blocking open of a FIFO for reading waits for a writer. None comes here, so the source
  // has to refuse it without waiting, or the test hangs.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  dir.Write("file", std::string_view("x"));
  PosixOs os;
  const auto open = [&](const std::string& name) {
    return ErrorOf([&] { SourceFile source(os, name); });
  };
  EXPECT_EQ(open((dir.path() / "missing.exe").string()), ErrorNumber::kFileNotFound);
  EXPECT_EQ(open((dir.path() / "nodir/fw.exe").string()), ErrorNumber::kPathNotFound);
  // A regular file standing where a directory is needed counts as a missing path, not as a missing
  // file.
  EXPECT_EQ(open((dir.path() / "file/fw.exe").string()), ErrorNumber::kPathNotFound);
  EXPECT_EQ(open((dir.path() / "sub").string()), ErrorNumber::kAccessDenied);
  EXPECT_EQ(open((dir.path() / "fifo").string()), ErrorNumber::kAccessDenied);
  EXPECT_EQ(open(""), ErrorNumber::kEmptyName);
  EXPECT_EQ(open((dir.path() / "f*.exe").string()), ErrorNumber::kBadName);
  EXPECT_EQ(open((dir.path() / "f\x01.exe").string()), ErrorNumber::kBadName);
  // Trying to open a missing source must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.exe"));
}

TEST(SourceFile, FindsANameTypedInOtherLetterCase) {
  TempDir dir;
  dir.Write("Sub/fw.exe", std::string_view("abc"));
  PosixOs os;
  // Both the directory and the file name differ in case, so on a case-sensitive file system each
  // part of the path has to be matched, not just the last.
  SourceFile source(os, (dir.path() / "SUB/FW.EXE").string());
  EXPECT_EQ(source.FileLength(), 3);
}

TEST(TargetFile, ReplacesOnlyOnCommitAndKeepsTheModeOfTheOldFile) {
  TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("src", Counting(100)).string());
  // Larger than the 32768 bytes written later, so old content left behind the new would show in
  // the size.
  const auto target = dir.Write("out.bin", Bytes(1000000, 0x55));
  std::filesystem::permissions(target, std::filesystem::perms(0640));
  {
    TargetFile file(os, source, target.string(), TargetPolicy::kKeepPrograms);
    file.WriteNext(Bytes(16384, 1));
    file.WriteNext(Bytes(16384, 2));
    EXPECT_EQ(std::filesystem::file_size(target), 1000000u) << "replaced before commit";
    file.Commit();
  }
  EXPECT_EQ(std::filesystem::file_size(target), 32768u);
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
  {
    // Destroyed without Commit: its block must be dropped and the result of the first commit kept.
    TargetFile abandoned(os, source, target.string(), TargetPolicy::kKeepPrograms);
    abandoned.WriteNext(Bytes(16384, 3));
  }
  EXPECT_EQ(dir.Read("out.bin"), samples::Concat({Bytes(16384, 1), Bytes(16384, 2)}));
  // The two entries are src and out.bin.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
      << "a temporary file was left behind";
}

TEST(TargetFile, ReplacesTheFileALinkPointsTo) {
  TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("src", Counting(100)).string());
  dir.Write("real/fw.bin", std::string_view("old"));
  // The link's text is relative and resolves against the link's own directory, not the working
  // directory.
  std::filesystem::create_symlink("real/fw.bin", dir.path() / "link.bin");
  {
    TargetFile file(os, source, (dir.path() / "link.bin").string(), TargetPolicy::kKeepPrograms);
    file.WriteNext(Bytes(16384, 9));
    file.Commit();
  }
  // Renaming a new file over the link's own name would turn the link into a regular file and leave
  // real/fw.bin old.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.bin"));
  EXPECT_EQ(dir.Read("real/fw.bin"), Bytes(16384, 9));
}

TEST(TargetFile, RefusesTheSourceUnderAnyName) {
  TempDir dir;
  PosixOs os;
  const auto path = dir.Write("fw.exe", Counting(100));
  // A hard link is an equal name for the same file and resolves to no other path, so comparing
  // resolved paths cannot detect it; the file's identity has to be compared.
  std::filesystem::create_hard_link(path, dir.path() / "hard.exe");
  std::filesystem::create_symlink("fw.exe", dir.path() / "soft.exe");
  SourceFile source(os, path.string());
  for (const auto& name : {path, dir.path() / "FW.EXE", dir.path() / "hard.exe",
                           dir.path() / "soft.exe", dir.path() / "." / "fw.exe"}) {
    EXPECT_EQ(
        ErrorOf([&] { TargetFile file(os, source, name.string(), TargetPolicy::kKeepPrograms); }),
        ErrorNumber::kSameAsSource)
        << name;
  }
  // The refusal must come before anything is truncated or written.
  EXPECT_EQ(dir.Read("fw.exe"), Counting(100));
}

TEST(TargetFile, MapsFailuresToErrorNumbers) {
  TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("src", Counting(100)).string());
  const auto create = [&](const std::string& name) {
    return ErrorOf([&] { TargetFile file(os, source, name, TargetPolicy::kKeepPrograms); });
  };
  EXPECT_EQ(create((dir.path() / "nodir/out.bin").string()), ErrorNumber::kPathNotFound);
  EXPECT_EQ(create(""), ErrorNumber::kEmptyName);
  EXPECT_EQ(create((dir.path() / "out?.bin").string()), ErrorNumber::kBadName);
  EXPECT_EQ(create(dir.path().string()), ErrorNumber::kAccessDenied);
  // /dev/full opens normally and fails writes with "no space left", so the error comes from
  // writing and not from the name.
  EXPECT_EQ(ErrorOf([&] {
              TargetFile full(os, source, "/dev/full", TargetPolicy::kKeepPrograms);
              full.WriteNext(Bytes(16384, 1));
            }),
            ErrorNumber::kDiskFull);
}

TEST(TargetFile, AFileSizeLimitIsADiskFullAndLeavesTheOldTarget) {
  TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("src", Counting(100)).string());
  dir.Write("out.bin", std::string_view("previous"));
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write over the limit fail
  // with an error that can be mapped.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit limited = old;
  // The first block of 16384 bytes fits; the second would reach 32768 and crosses the limit. Only
  // the soft limit is lowered, so the old value can be restored afterwards.
  limited.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // ErrorOf catches the failure, so the limit, which holds for the whole process, is lifted before
  // the checks run.
  const ErrorNumber number = ErrorOf([&] {
    TargetFile file(os, source, (dir.path() / "out.bin").string(), TargetPolicy::kKeepPrograms);
    file.WriteNext(Bytes(16384, 1));
    file.WriteNext(Bytes(16384, 2));
    file.Commit();
  });
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(number, ErrorNumber::kDiskFull);
  EXPECT_EQ(dir.ReadText("out.bin"), "previous");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Writes at most `most` bytes a call, and records what was written and what was queued for the
// disk, in order.
class WritebackOs final : public test::ForwardingOs {
 public:
  explicit WritebackOs(std::size_t most) : most_(most) {}
  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override {
    // Cutting the size produces short writes, which the caller must continue from where they
    // stopped.
    const std::int64_t written = ForwardingOs::Pwrite(fd, data, std::min(size, most_), offset);
    // The furthest end written so far; a failed or empty write does not move it.
    if (written > 0) written_end = std::max(written_end, offset + written);
    return written;
  }
  void StartWriteback(int fd, std::int64_t offset, std::int64_t size) override {
    queued.emplace_back(offset, size);
    // Stays set once a range reaches past the written bytes: with 500000 bytes written, queueing
    // 524288 from offset 0 sets it.
    queued_before_written = queued_before_written || offset + size > written_end;
    ForwardingOs::StartWriteback(fd, offset, size);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> queued;
  std::int64_t written_end = 0;
  bool queued_before_written = false;

 private:
  std::size_t most_;
};

TEST(TargetFile, QueuesAnImageForTheDiskStepByStepOnceEachStepIsWritten) {
  // 512 KiB, the most that one queued range may cover.
  constexpr std::size_t kStep = std::size_t{512} << 10;
  struct Case {
    const char* name;
    // The sizes given to successive WriteNext calls.
    std::vector<std::size_t> buffers;
    std::size_t most;  // bytes a write call takes at most
  };
  const Case cases[] = {
      {"one block", {16384}, kStep},
      {"one step exactly", {kStep}, kStep},
      {"a large buffer in steps", {2 * kStep + 16384}, 4 * kStep},
      {"short writes inside a step", {kStep + 49152}, 100000},
      {"steps counted from each buffer", {16384, kStep, 16384}, 4 * kStep},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WritebackOs os(c.most);
    SourceFile source(os, dir.Write("src", Counting(100)).string());
    Bytes written;
    {
      TargetFile file(os, source, (dir.path() / "out.bin").string(), TargetPolicy::kKeepPrograms);
      for (const std::size_t size : c.buffers) {
        Bytes part = Counting(size + written.size() % 251);
        part.resize(size);
        file.WriteNext(part);
        written.insert(written.end(), part.begin(), part.end());
      }
      file.Commit();
    }
    EXPECT_EQ(dir.Read("out.bin"), written) << c.name;
    EXPECT_FALSE(os.queued_before_written) << c.name;
    // Where the next range must begin. A gap or an overlap makes the offset differ, so together
    // with the final check the ranges cover the file exactly once and in order. The large buffer
    // of 1064960 bytes needs at least three of them.
    std::int64_t covered = 0;
    for (const auto& [offset, size] : os.queued) {
      EXPECT_EQ(offset, covered) << c.name;
      EXPECT_GT(size, 0) << c.name;
      EXPECT_LE(size, static_cast<std::int64_t>(kStep)) << c.name;
      covered = offset + size;
    }
    EXPECT_EQ(covered, os.written_end) << c.name << ": every byte queued once";
  }
}

TEST(TargetFile, QueuesNothingForATargetWrittenInPlace) {
  TempDir dir;
  WritebackOs os(std::size_t{4} << 20);
  SourceFile source(os, dir.Write("src", Counting(100)).string());
  TargetFile file(os, source, "/dev/null", TargetPolicy::kKeepPrograms);
  // At 1 MiB this is two full steps, enough to be queued if the target were a regular file.
  file.WriteNext(Bytes(std::size_t{1} << 20, 1));
  file.Commit();
  EXPECT_TRUE(os.queued.empty());
}

}  // namespace
}  // namespace romcarve

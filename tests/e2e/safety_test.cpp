// Slips of the command line that must never cost an updater: option words wherever they stand,
// names that only look like options, and existing programs as targets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

constexpr std::int64_t kImage = 131072;

// An updater: a program's first bytes, then an image behind filler.
Bytes Updater() {
  Bytes bytes = WithImage(400000, 300000, kImage, 1);
  samples::Put(bytes, 0, "MZ");
  return bytes;
}

Bytes Image() { return Slice(Updater(), 300000 - kImage, kImage); }

std::string Found(const std::string& source) {
  return Banner() + Crlf({"Reading " + source, "A working sequence with size of " +
                                                   std::to_string(kImage) + " B has been found."});
}

std::string Usage(const std::string& problem) {
  return "romcarve: " + problem +
         "\nusage: romcarve [--force | --no-clobber] <exefile> <epromfile>; romcarve --help shows "
         "every option\n";
}

#ifndef ROMCARVE_WINDOWS_BINARY
// A name reaches the terminal escaped however the run ends: a typed name with a control character
// is refused in words that hold none, and a C1 control, which a name may hold, starts no escape
// sequence in the lines. JSON keeps the name's bytes.
TEST(Names, AreShownEscapedInASingleRunAndTheListMode) {
  TempDir dir;
  const std::string csi =
      "fw\xC2\x9B"
      "2J.exe";
  dir.Write(csi, Updater());
  const RunResult refused = RunBinary({"fw\x1B[2J\n.exe", "out.bin"}, dir.path());
  EXPECT_EQ(refused.status, 64);
  EXPECT_EQ(refused.err,
            "romcarve: error 64: fw\\x1b[2J\\n.exe: file name holds a control character or a "
            "wildcard\n");

  const RunResult run = RunBinary({csi, "out.bin"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(Found("FW\\xc2\\x9b2J.EXE"))) << run.out;
  EXPECT_TRUE(IsRedirectedForm(run.out));
  EXPECT_EQ(run.out.find("\x9B"), std::string::npos);

  const RunResult list = RunBinary({"--list", csi}, dir.path());
  EXPECT_TRUE(list.out.starts_with("Images in FW\\xc2\\x9b2J.EXE (400000 bytes):\n")) << list.out;
  EXPECT_EQ(list.out.find("\x9B"), std::string::npos);
  const RunResult json = RunBinary({"--list", "--json", csi}, dir.path());
  EXPECT_NE(json.out.find("\"file\": \"" + csi + "\""), std::string::npos) << json.out;
}
#endif

// Nothing is opened, read or made for a command line with a word that is no option of ours.
TEST(Options, AnUnknownOptionIsAUsageErrorBeforeAnything) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"-o", "fw.exe", "out.bin"}, "unknown option '-o'"},
      {{"fw.exe", "out.bin", "-V"}, "unknown option '-V'"},
      {{"--helpx"}, "unknown option '--helpx'"},
      // Option words are spelled exactly: no letter-case lookup finds a file named --list.
      {{"--LIST", "fw.exe"}, "unknown option '--LIST'"},
      {{"fw.exe", "out.bin", "--json"}, "--json goes with --list or --batch"},
      {{"--force", "-n", "fw.exe", "out.bin"}, "--force and --no-clobber exclude each other"},
      {{"fw.exe", "out.bin", "--max-member", "1G"}, "--max-member goes with --batch or --list"},
      {{"--batch", "--max-member", "12Q", "out", "fw.exe"},
       "--max-member needs a size: bytes, or a number with K, M, G or T"},
      {{"--list", "--max-member=0", "fw.exe"},
       "--max-member needs a size: bytes, or a number with K, M, G or T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    Backdate(dir.Write("fw.exe", Updater()));
    Backdate(dir.Write("--list", Updater()));
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary(c.args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Usage(c.problem));
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

// After `--` every argument is a name, whatever it starts with.
TEST(Options, DoubleDashEndsThem) {
  for (const std::string source : {"--list", "-fw.exe"}) {
    SCOPED_TRACE(source);
    TempDir dir;
    Backdate(dir.Write(source, Updater()));
    const RunResult run = RunBinary({"--", source, "out.bin"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Found(source == "--list" ? "--LIST" : "-FW.EXE") +
                           Crlf({"Writing to OUT.BIN", "Done OK."}));
    EXPECT_TRUE(SameBytes(dir.Read("out.bin"), Image()));
  }
}

// The list mode wherever its words stand, and never a file named after them.
TEST(Options, ListWordsAnywhere) {
  const std::vector<std::vector<std::string>> text = {{"--list", "fw.exe"}, {"fw.exe", "--list"}};
  const std::vector<std::vector<std::string>> json = {{"--list", "--json", "fw.exe"},
                                                      {"--json", "--list", "fw.exe"},
                                                      {"--list", "fw.exe", "--json"}};
  TempDir dir;
  Backdate(dir.Write("fw.exe", Updater()));
  const auto before = CaptureTree(dir.path());
  std::string first_text;
  for (const auto& args : text) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Images in FW.EXE")) << run.out;
    if (first_text.empty()) first_text = run.out;
    EXPECT_EQ(run.out, first_text);
  }
  std::string first_json;
  for (const auto& args : json) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("{")) << run.out;
    if (first_json.empty()) first_json = run.out;
    EXPECT_EQ(run.out, first_json);
  }
  EXPECT_EQ(CaptureTree(dir.path()), before);
}

// The names swapped: the image as the source finds itself, and the updater as the target stays.
TEST(Targets, AProgramIsNotOverwrittenUnlessForced) {
  TempDir dir;
  Backdate(dir.Write("fw.bin", Image()));
  Backdate(dir.Write("updater.exe", Updater()));
  const auto before = CaptureTree(dir.path());
  const std::vector<std::vector<std::string>> refused = {{"fw.bin", "updater.exe"},
                                                         {"--list", "fw.bin", "updater.exe"}};
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, 75);
    EXPECT_TRUE(run.out.ends_with(args.front() == "--list" ? ErrorReportInLf(75) : ErrorReport(75)))
        << run.out;
    EXPECT_EQ(run.err,
              "romcarve: error 75: updater.exe: is a program, not an image; not "
              "overwritten (--force replaces it)\n");
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
  const RunResult plain = RunBinary({"fw.bin", "updater.exe"}, dir.path());
  EXPECT_EQ(plain.out, Found("FW.BIN") + ErrorReport(75));

  const RunResult forced = RunBinary({"--force", "fw.bin", "updater.exe"}, dir.path());
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, Found("FW.BIN") + Crlf({"Writing to UPDATER.EXE", "Done OK."}));
  EXPECT_TRUE(SameBytes(dir.Read("updater.exe"), Image()));
}

// Whatever a program or a wrapper an updater comes in may be, the image never lands on it by a
// slip of names; --force still replaces it, and the list mode predicts the refusal.
TEST(Targets, AWrapperIsNotOverwrittenUnlessForced) {
  struct Case {
    std::string name;
    std::size_t at;
    std::string mark;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"fw.zip", 0, std::string("PK\x03\x04", 4), "a zip archive"},
      {"empty.zip", 0, std::string("PK\x05\x06", 4), "a zip archive"},
      {"fw.7z", 0, std::string("7z\xbc\xaf\x27\x1c", 6), "a 7z archive"},
      {"fw.cab", 0, std::string("MSCF\0\0\0\0", 8), "a cab archive"},
      {"fw.rar", 0, std::string("Rar!\x1a\x07", 6), "a rar archive"},
      {"fw.tar.gz", 0, std::string("\x1f\x8b\x08", 3), "a gzip file"},
      {"fw.tar.bz2", 0, "BZh9", "a bzip2 file"},
      {"fw.tar.xz", 0,
       std::string("\xfd"
                   "7zXZ\0",
                   6),
       "an xz file"},
      {"fw.tar.zst", 0, std::string("\x28\xb5\x2f\xfd", 4), "a zstd file"},
      {"fw.tar.lz4", 0, std::string("\x04\x22\x4d\x18", 4), "an lz4 file"},
      {"fw.tar", 257, "ustar", "a tar archive"},
      {"flash", 0,
       std::string("\x7f"
                   "ELF",
                   4),
       "a program"},
      {"flash.macho", 0, std::string("\xcf\xfa\xed\xfe", 4), "a program"},
      {"cd.iso", 32769, "CD001", "an ISO 9660 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Backdate(dir.Write("fw.exe", Updater()));
    Bytes wrapper(40000, std::uint8_t{0x5a});
    samples::Put(wrapper, c.at, c.mark);
    Backdate(dir.Write(c.name, wrapper));
    const auto before = CaptureTree(dir.path());
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"fw.exe", c.name}, {"--list", "fw.exe", c.name}}) {
      const RunResult run = RunBinary(args, dir.path());
      EXPECT_EQ(run.status, 75);
      EXPECT_EQ(run.err, "romcarve: error 75: " + c.name + ": is " + c.kind +
                             ", not an image; not overwritten (--force replaces it)\n");
      EXPECT_EQ(CaptureTree(dir.path()), before);
    }
    const RunResult forced = RunBinary({"--force", "fw.exe", c.name}, dir.path());
    EXPECT_EQ(forced.status, 0);
    EXPECT_TRUE(SameBytes(dir.Read(c.name), Image()));
  }
}

// The samples begin as real updaters do, so the swapped-names slip meets the same refusal, and
// the program's front changes nothing of what is found.
TEST(Targets, EverySampleIsAProgramNoImageReplaces) {
  for (const std::string kind : {"generic", "piece", "specific", "many", "benq", "nothing"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    ASSERT_EQ(RunProgram(ROMCARVE_MAKE_SAMPLE, {kind, "UPDATER.EXE"}, dir.path()).status, 0);
    Backdate(dir.Write("fw.bin", Image()));
    const Bytes sample = dir.Read("UPDATER.EXE");
    EXPECT_EQ(std::string(sample.begin(), sample.begin() + 2), "MZ");
    const RunResult run = RunBinary({"fw.bin", "UPDATER.EXE"}, dir.path());
    EXPECT_EQ(run.status, 75);
    EXPECT_TRUE(SameBytes(dir.Read("UPDATER.EXE"), sample));
    if (kind == "nothing") {
      EXPECT_EQ(RunBinary({"UPDATER.EXE", "out.bin"}, dir.path()).status, 1);
    } else {
      EXPECT_NE(RunBinary({"UPDATER.EXE", "out.bin"}, dir.path()).status, 1);
    }
  }
}

// A shell glob of updaters makes one target of the later names, by convention; standard error
// says so when a later name is a file of its own, and stays silent for a target with blanks.
TEST(Hints, AGlobOfUpdatersSaysWhichTargetWasUsed) {
  TempDir dir;
  for (const char* name : {"A.EXE", "B.EXE", "C.EXE"}) Backdate(dir.Write(name, Updater()));
  const RunResult glob = RunBinary({"A.EXE", "B.EXE", "C.EXE", "fw.bin"}, dir.path());
  EXPECT_EQ(glob.status, 0);
  EXPECT_EQ(glob.err,
            "romcarve: 4 names given: the first is the source and the others, joined by blanks, "
            "one target: \"B.EXE C.EXE fw.bin\"; romcarve --batch OUTDIR PATH... carves several "
            "updaters\n");
  EXPECT_TRUE(SameBytes(dir.Read("B.EXE C.EXE fw.bin"), Image()));
  EXPECT_TRUE(SameBytes(dir.Read("B.EXE"), Updater()));

  const RunResult blanks = RunBinary({"A.EXE", "my", "image.bin"}, dir.path());
  EXPECT_EQ(blanks.status, 0);
  EXPECT_EQ(blanks.err, "");
  EXPECT_TRUE(SameBytes(dir.Read("my image.bin"), Image()));

  // Blank names join into the target itself: the file the run writes is no name given.
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"A.EXE", "new.bin", ""}, {"A.EXE", "", "new2.bin"}, {"A.EXE", "new3.bin", " ", ""}}) {
    const RunResult trailing = RunBinary(names, dir.path());
    EXPECT_EQ(trailing.status, 0);
    EXPECT_EQ(trailing.err, "");
  }
  EXPECT_TRUE(SameBytes(dir.Read("new.bin"), Image()));
}

// A name that two files match in other letter case is no guess to make: the error names both;
// one match is taken as ever.
TEST(Hints, AnAmbiguousLetterCaseNamesBothFiles) {
#ifdef ROMCARVE_WINDOWS_BINARY
  GTEST_SKIP() << "Windows finds a name in any letter case itself";
#endif
  TempDir dir;
  Backdate(dir.Write("FW.EXE", Updater()));
  Backdate(dir.Write("Fw.exe", Updater()));
  Backdate(dir.Write("D/fw.exe", Updater()));
  Backdate(dir.Write("d/fw.exe", Updater()));
  const auto before = CaptureTree(dir.path());
  for (const auto& [name, both] : std::vector<std::pair<std::string, std::string>>{
           {"fw.exe", "FW.EXE and Fw.exe"}, {"D/FW.EXE", ""}, {"dd/fw.exe", ""}}) {
    SCOPED_TRACE(name);
    const RunResult run = RunBinary({name, "out.bin"}, dir.path());
    if (name == "D/FW.EXE") {
      EXPECT_EQ(run.status, 0);
      continue;
    }
    EXPECT_EQ(run.status, both.empty() ? 76 : 53);
    if (!both.empty()) {
      EXPECT_EQ(run.err, "romcarve: error 53: " + name +
                             ": not found as spelled; in other letter case " + both +
                             " both match: give the name as spelled\n");
    }
  }
  std::filesystem::remove(dir.path() / "out.bin");
  EXPECT_EQ(CaptureTree(dir.path()), before);
  const RunResult nested = RunBinary({"D2/fw.exe", "out.bin"}, dir.path());
  EXPECT_EQ(nested.status, 76);
}

// A file no one may write is read-only to every user, root too, with --force or without.
TEST(Targets, AReadOnlyTargetIsRefused) {
  TempDir dir;
  Backdate(dir.Write("fw.exe", Updater()));
  Backdate(dir.Write("old.bin", std::string_view("an older image")));
  ASSERT_EQ(::chmod((dir.path() / "old.bin").c_str(), 0444), 0);
  const auto before = CaptureTree(dir.path());
  for (const auto& args : std::vector<std::vector<std::string>>{{"fw.exe", "old.bin"},
                                                                {"--force", "fw.exe", "old.bin"},
                                                                {"--list", "fw.exe", "old.bin"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, 75);
    // The reason in the host's own words.
    EXPECT_TRUE(run.err.starts_with("romcarve: error 75: old.bin: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

#ifndef ROMCARVE_WINDOWS_BINARY  // Windows files have no owner of this kind
// Root replacing someone's image hands the new file back to its owner and group, with its mode.
TEST(Targets, RootKeepsTheOwnerOfAReplacedTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  Backdate(dir.Write("fw.exe", Updater()));
  const std::filesystem::path old = dir.Write("old.bin", std::string_view("an older image"));
  ASSERT_EQ(::chown(old.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(old.c_str(), 0604), 0);
  const RunResult run = RunBinary({"fw.exe", "old.bin"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(::stat(old.c_str(), &info), 0);
  EXPECT_NE(info.st_size, 14);  // replaced
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}
#endif

// An image under the target name is replaced as ever; --no-clobber keeps every existing file.
TEST(Targets, NoClobberKeepsEveryExistingTarget) {
  TempDir dir;
  Backdate(dir.Write("fw.exe", Updater()));
  Backdate(dir.Write("out.bin", std::string_view("an older image")));
  const auto before = CaptureTree(dir.path());
  const std::vector<std::vector<std::string>> refused = {{"-n", "fw.exe", "out.bin"},
                                                         {"fw.exe", "out.bin", "--no-clobber"},
                                                         {"--list", "-n", "fw.exe", "out.bin"}};
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, 75);
    EXPECT_TRUE(run.out.ends_with(args.front() == "--list" ? ErrorReportInLf(75) : ErrorReport(75)))
        << run.out;
    EXPECT_EQ(run.err, "romcarve: error 75: out.bin: exists; not overwritten (--no-clobber)\n");
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
  const RunResult fresh = RunBinary({"-n", "fw.exe", "new.bin"}, dir.path());
  EXPECT_EQ(fresh.status, 0);
  EXPECT_TRUE(SameBytes(dir.Read("new.bin"), Image()));
  const RunResult replaced = RunBinary({"fw.exe", "out.bin"}, dir.path());
  EXPECT_EQ(replaced.status, 0);
  EXPECT_TRUE(SameBytes(dir.Read("out.bin"), Image()));
}

}  // namespace
}  // namespace romcarve::test

// The binary's whole-run behaviour up to the "Reading" line: banner, error report, credits,
// help, the source file checks and the terminal colours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;

// Blanks pad the 42 characters of text on the left only: 14 + 42 makes 56, which centres the text
// in a banner 70 wide. The line is thus compared whole below and left out of the check for 70
// columns.
const std::string kVersionLine = "              Version 2.5 released. Enjoy wider support!";
// The text is 52 characters long, both outer blanks and the two before "Enjoy!" counted. With nine
// one-byte marks on each side it fills 70 columns, so a change of its length breaks the width
// check in the banner test.
const std::string kFreewareText = " I do not make anything else than FREEWARE.  Enjoy! ";
// 30 stars, the 9 characters of the word with its blanks and 30 more stars give the 69 columns
// that the credits test expects, one less than a banner line.
const std::string kCreditsTitle = std::string(30, '*') + " CREDITS " + std::string(30, '*');
const std::string kThanks =
    "This software has been developed with valuable help from these people:";
const std::string kClosing = "...and all the other unknown PC modders!";
const std::string kNews = "New: Support for some LSC-##### writers!";

// Bytes that resemble no firmware layout, so a later extraction stage finds nothing in them.
std::string Payload(std::size_t size) {
  const std::string unit = "synthetic updater payload ";
  // Whole units are added until the size is reached or passed, and the surplus is then cut. For
  // size 100 the 26-byte unit goes in four times, 104 bytes, and the last 4 are dropped. Size 0
  // gives an empty string.
  std::string text;
  while (text.size() < size) text += unit;
  text.resize(size);
  return text;
}

// The marks are named for the way they point, not for the side they stand on: `right` opens the
// line and `left` closes it. Each may be one byte or a UTF-8 sequence, so the result has 52 + 18 =
// 70 bytes in code page 437 but 52 + 36 = 88 in UTF-8.
std::string FreewareLine(std::string_view right, std::string_view left) {
  std::string line;
  for (int i = 0; i < 9; ++i) line += right;
  line += kFreewareText;
  for (int i = 0; i < 9; ++i) line += left;
  return line;
}

// Stderr without the way out that a single argument split at its first blank adds after an
// error, which it must add exactly then.
std::string WithoutSplitHint(const std::string& err, const std::vector<std::string>& args) {
  // This must match the program's hint byte for byte, line feed included, since its length also
  // decides how much is cut off below.
  const std::string hint =
      "romcarve: a single argument is split at its first blank: give the target as a second "
      "argument, or quote the source and add a target\n";
  // With no argument or several, nothing is split; the empty string then makes `split` false.
  const std::string only = args.size() == 1 ? args[0] : "";
  // Leading blanks do not split, so the search for a blank starts at the first other character.
  // "/thanx " has one at index 6 and counts as split; "  fw.exe" is searched from index 2 and does
  // not. For an empty or all-blank argument the start is clamped to the end, where nothing is
  // found.
  const bool split =
      only.find(' ', std::min(only.find_first_not_of(' '), only.size())) != std::string::npos;
  // The comparison works both ways: a hint that is absent when due fails the test, and so does one
  // that appears without a split. The failure is not fatal, so the caller still gets a string to
  // check.
  EXPECT_EQ(err.ends_with(hint), split) << err;
  return err.ends_with(hint) ? err.substr(0, err.size() - hint.size()) : err;
}

::testing::AssertionResult IsOneStderrLine(const std::string& err, const std::string& prefix) {
  // The result carries its own message, so a failing EXPECT_TRUE tells a wrong beginning from a
  // wrong number of lines.
  if (!err.starts_with(prefix)) {
    return ::testing::AssertionFailure() << "stderr does not start with \"" << prefix << "\"";
  }
  // Ending in a line feed and holding exactly one means that the line feed is the last byte. Empty
  // output, a cut-off line and a second message all fail here.
  if (!err.ends_with("\n") || std::count(err.begin(), err.end(), '\n') != 1) {
    return ::testing::AssertionFailure() << "stderr is not exactly one line";
  }
  return ::testing::AssertionSuccess();
}

bool IsPrintableAscii(const std::string& text) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
  // bound, as positive ones the upper. An empty string passes, so the banner test checks the
  // length as well.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    // std::tolower is defined only for EOF and values that fit an unsigned char, so a negative
    // char has to be converted first.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return text;
}

// The fatal assertion leaves only this helper, not the test that called it; a failed mkfifo is
// still recorded as a failure of that test.
void MakeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

// The quotation marks follow the locale redirected as on a terminal: UTF-8 where the reader
// takes UTF-8, else the code page 437 bytes.
TEST(Banner, HasItsFixedShape) {
  TempDir dir;
  struct Case {
    std::vector<std::string> env;
    std::string before, after;
  };
#ifdef ROMCARVE_WINDOWS_BINARY
  // Windows has no locale variables: redirected, its banner keeps the code page 437 bytes.
  const std::string_view right = "\xAF", left = "\xAE";
#else
  // In UTF-8 these are two bytes each, C2 BB and C2 AB.
  const std::string_view right = "\u00bb", left = "\u00ab";
#endif
  // The entries without "=" take a variable away. LC_ALL overrides LC_CTYPE, which overrides LANG,
  // so the second case must remove LC_ALL for LC_CTYPE alone to select UTF-8. The last case leaves
  // no locale at all and expects the same bytes as the C locale.
  const std::vector<Case> cases = {
      {{"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}, std::string(right), std::string(left)},
      {{"LANG", "LC_ALL", "LC_CTYPE=C.UTF-8"}, std::string(right), std::string(left)},
      {{"LANG=C", "LC_ALL=C"}, "\xAF", "\xAE"},
      {{"LANG", "LC_ALL", "LC_CTYPE"}, "\xAF", "\xAE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    // A run without arguments ends in error 6, but the banner comes first, so it is the shortest
    // way to see one. Status and error report are checked in other tests.
    const RunResult run = RunBinary({}, dir.path(), c.env);
    const std::vector<std::string> lines = SplitLines(run.out);
    // This has to be fatal, because the lines up to index 5 are read without a further check.
    ASSERT_GE(lines.size(), 6u);
    for (std::size_t index : {0u, 2u, 3u}) {
      SCOPED_TRACE("banner line " + std::to_string(index + 1));
      EXPECT_EQ(lines[index].size(), 70u);
      EXPECT_TRUE(IsPrintableAscii(lines[index]));
    }
    EXPECT_EQ(lines[1], kVersionLine);
    EXPECT_EQ(lines[4], FreewareLine(c.before, c.after));
    EXPECT_EQ(lines[5], "");
  }
  // The width is measured on the code page 437 form, where a byte is a column; the UTF-8 form
  // would count 88 bytes.
  EXPECT_EQ(SplitLines(CBanner())[4].size(), 70u);
}

TEST(CommandLine, FewerThanTwoParametersReportError6) {
  // A tab does not separate source and target, and leading blanks do not make a second name, so
  // these cases all lack a target.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"fw.exe"}, {""}, {"fw.exe\tout.bin"}, {"  fw.exe"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir dir;
    // The source exists, so the error can come only from the missing target and not from a file
    // that was not found.
    Backdate(dir.Write("fw.exe", Payload(100)));
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.out, Banner() + ErrorReport(6));
    EXPECT_TRUE(IsRedirectedForm(run.out));
    EXPECT_EQ(run.status, 6);
    EXPECT_TRUE(IsOneStderrLine(run.err, "romcarve: error 6"));
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

TEST(Credits, ShowFourteenLinesWithoutBanner) {
  // The first spelling's output becomes the reference, so the later ones, in other letter case or
  // behind leading blanks, must print the same bytes.
  std::string first_out;
  for (const std::string arg : {"/thanx", "/THANX", "  /Thanx"}) {
    SCOPED_TRACE(arg);
    TempDir dir;
    const RunResult run = RunBinary({arg}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(IsRedirectedForm(run.out));
    EXPECT_TRUE(CaptureTree(dir.path()).empty());
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], kCreditsTitle);
    EXPECT_EQ(lines[1].size(), 69u);
    EXPECT_EQ(lines[2], kThanks);
    // The eight contributor lines, indexes 3 to 10, need only be non-empty, so their wording can
    // change without touching this test. The message counts them from 1.
    for (std::size_t i = 3; i < 11; ++i) {
      EXPECT_FALSE(lines[i].empty()) << "contributor line " << i - 2;
    }
    EXPECT_EQ(lines[11], kClosing);
    // This line holds a single blank; an empty line here would fail.
    EXPECT_EQ(lines[12], " ");
    EXPECT_EQ(lines[13], kNews);
    if (first_out.empty()) first_out = run.out;
    EXPECT_EQ(run.out, first_out);
  }
}

// "/thanx" and "/?" count only as the whole command line; with anything after them they are a
// source name like any other.
TEST(CommandLine, SpecialWordsWithMoreTextAreSourceNames) {
  struct Case {
    std::vector<std::string> args;
    int error;
  };
  // The first two are single arguments split at the blank, which makes "/thanx" a source that does
  // not exist: error 53. Even one trailing blank is enough to lose the special meaning. "/?" as a
  // source gives 64 instead, because its question mark is refused as a wildcard before any file is
  // looked for.
  const std::vector<Case> cases = {
      {{"/thanx x"}, 53},
      {{"/thanx "}, 53},
      {{"/thanx", "x"}, 53},
      {{"/?", "x"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    const RunResult run = RunBinary(c.args, dir.path());
    EXPECT_EQ(run.out, Banner() + ErrorReport(c.error));
    EXPECT_EQ(run.status, c.error);
    // The two single-argument cases also get the split hint, which has to come off before stderr
    // can be held to one line; for the two-argument cases the helper checks that no hint is there.
    EXPECT_TRUE(IsOneStderrLine(WithoutSplitHint(run.err, c.args),
                                "romcarve: error " + std::to_string(c.error) + ": "));
    EXPECT_TRUE(CaptureTree(dir.path()).empty());
  }
}

TEST(CommandLine, HelpPrintsBannerUsageAndEveryOption) {
  const std::string list_usage =
      Crlf({"List mode: ROMCARVE --list [--json] <exefile> [<epromfile>]",
            "shows what an extraction would write, with SHA-256, and writes nothing.",
            "ROMCARVE --list [--json] [-j N] PATH... shows what --batch would write for",
            "files, directories and archives, with SHA-256, and writes nothing."});
  // The help output is compared whole, so a new or reworded option needs the same edit here, down
  // to the column alignment.
  const std::string options =
      Crlf({"Options, wherever they stand before --:", "  --help, -h        show this text",
            "  --version         show the version",
            "  --force           replace a target even if it is a program or an archive",
            "  --no-clobber, -n  never replace an existing target",
            "  --list            show what an extraction would write, and write nothing",
            "  --json            with --list FILE: one JSON document; else JSON Lines",
            "  --batch OUTDIR PATH... every file under each PATH; images go under OUTDIR",
            "  -j N              workers of the batch or list, 1 to 64 (default: one a core)",
            "  --max-member SIZE skip archive members larger than this (default: 4G)",
            "                    and end an archive whose members pass 1000 times its size",
            "An existing target is replaced, but not a program, an archive or a read-only",
            "file (--force replaces the first two); --no-clobber keeps every existing one.",
            "A source's images go to OUTDIR/PATH/its path below PATH, without the PATH's",
            "leading / and its .. parts: --batch out coll fw.zip, in any order, writes",
            "out/coll/a/UPD.EXE/FIRMWARE.BIN and out/fw.zip/UPD.EXE/FIRMWARE.BIN."});
  // A request for help wins wherever it stands: behind two names that would otherwise start an
  // extraction, and beside --list without a file.
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"/?"}, {"fw.exe", "out.bin", "--help"}, {"--list", "-h"}};
  for (const auto& args : asks) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir dir;
    const RunResult run = RunBinary(args, dir.path());
    // Our own text, which no convention asks to end in CR LF.
    std::string expected = Banner() + UsageText() + list_usage + options;
    // The expected text is put together with CR LF line ends, so the carriage returns are removed
    // to match help's plain line feeds.
    std::erase(expected, '\r');
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(CaptureTree(dir.path()).empty());
  }
}

TEST(CommandLine, VersionIsOneLine) {
  TempDir dir;
  const RunResult run = RunBinary({"--version"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // `v=$(romcarve --version)` holds the version alone.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  // The separator is given because this output ends its line in a bare line feed.
  const std::vector<std::string> lines = SplitLines(run.out, "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(run.out.ends_with("\n"));
  EXPECT_NE(Lower(lines[0]).find("romcarve"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("2.5"), std::string::npos) << lines[0];
}

TEST(SourceFile, UnusableSourcesReportTheirError) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> setup;
    int error;
    // Where the reason after the name is the system's own wording, the prefix stops before it;
    // only the "missing" case spells out its whole line.
    std::string err_prefix;
  };
  const auto file = [](std::string name) {
    // The name is captured by value because the returned function runs later, in the loop, when
    // the parameter of `file` no longer exists.
    return [name](const TempDir& dir) { Backdate(dir.Write(name, Payload(100))); };
  };
  const auto none = [](const TempDir&) {};
  // The errors fall into groups: 53 when the last component is not found, 76 when a directory on
  // the way is missing or is a file, 75 for something that is not a regular file, and 64 for a
  // forbidden character. "fw.exe " still counts as two parameters, the second one empty, so it
  // gets past error 6 and fails on the missing source.
  const std::vector<Case> cases = {
      {"missing",
       {"fw.exe", "out.bin"},
       none,
       53,
       "romcarve: error 53: fw.exe: No such file or directory\n"},
      {"trailing blank leaves an empty target", {"fw.exe "}, none, 53, "romcarve: error 53: "},
      {"missing directory",
       {"nodir/fw.exe", "out.bin"},
       none,
       76,
       "romcarve: error 76: nodir/fw.exe: "},
      {"file as directory",
       {"fw.exe/inner.exe", "out.bin"},
       file("fw.exe"),
       76,
       "romcarve: error 76: fw.exe/inner.exe: "},
      {"directory",
       {"sub", "out.bin"},
       [](const TempDir& dir) { fs::create_directory(dir.path() / "sub"); },
       75,
       "romcarve: error 75: sub: "},
      {"fifo",
       {"pipe.exe", "out.bin"},
       [](const TempDir& dir) { MakeFifo(dir.path() / "pipe.exe"); },
       75,
       "romcarve: error 75: pipe.exe: "},
      {"device", {"/dev/null", "out.bin"}, none, 75, "romcarve: error 75: /dev/null: "},
      // The files exist under these very names, so only the name check can refuse them.
      {"star", {"fw*.exe", "out.bin"}, file("fw*.exe"), 64, "romcarve: error 64: "},
      {"question mark", {"fw?.exe", "out.bin"}, file("fw?.exe"), 64, "romcarve: error 64: "},
      {"control character",
       {"fw\x01.exe", "out.bin"},
       file("fw\x01.exe"),
       64,
       "romcarve: error 64: "},
#ifndef ROMCARVE_WINDOWS_BINARY  // Windows itself picks one of the spellings
      {"two spellings match",
       {"Fw.Exe", "out.bin"},
       [](const TempDir& dir) {
         // Neither file is spelled as typed, so there is no exact match to prefer and the two
         // candidates leave the name unresolved.
         Backdate(dir.Write("fw.exe", Payload(100)));
         Backdate(dir.Write("FW.EXE", Payload(200)));
       },
       53,
       "romcarve: error 53: Fw.Exe: "},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.setup(dir);
    const auto before = CaptureTree(dir.path());
    // Opening a FIFO for reading normally blocks until a writer appears. The time limit turns such
    // a hang into a failure of the fifo case instead of a stuck test run.
    const RunResult run = RunBinary(c.args, dir.path(), {}, std::chrono::seconds(10));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, Banner() + ErrorReport(c.error));
    EXPECT_TRUE(IsRedirectedForm(run.out));
    EXPECT_EQ(run.status, c.error);
    EXPECT_TRUE(IsOneStderrLine(WithoutSplitHint(run.err, c.args), c.err_prefix)) << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

TEST(SourceFile, ExistingSourceIsReadUnderItsUpperCaseName) {
  struct Case {
    std::string label;
    std::vector<std::string> files;
    std::vector<std::string> args;
    std::string printed;
  };
  // With fw.exe and FW.EXE both present, the exact spelling settles the choice, where a name
  // matching neither exactly would be refused. "Sub/fw.EXE" finds sub/FW.exe because directory and
  // file name are each matched without regard to letter case.
  const std::vector<Case> cases = {
      {"plain", {"fw.exe"}, {"fw.exe", "out.bin"}, "FW.EXE"},
      {"blank in a quoted name",
       {"LTR 52327S.EXE"},
       {"LTR 52327S.EXE", "out.bin"},
       "LTR 52327S.EXE"},
      {"typed in another case", {"fw.exe"}, {"FW.EXE", "out.bin"}, "FW.EXE"},
      {"each component looked up", {"sub/FW.exe"}, {"Sub/fw.EXE", "out.bin"}, "SUB/FW.EXE"},
      {"exact spelling before lookup", {"fw.exe", "FW.EXE"}, {"fw.exe", "out.bin"}, "FW.EXE"},
      {"one argument split at its blank", {"fw.exe"}, {"  fw.exe   out.bin  "}, "FW.EXE"},
#ifndef ROMCARVE_WINDOWS_BINARY  // Windows forbids < > | " and :
      {"DOS-forbidden characters",
       {"FW [BS0B]+1,2;a=b<c>|\"d\":e.EXE"},
       {"FW [BS0B]+1,2;a=b<c>|\"d\":e.EXE", "out.bin"},
       "FW [BS0B]+1,2;A=B<C>|\"D\":E.EXE"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const std::string& name : c.files) Backdate(dir.Write(name, Payload(100)));
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary(c.args, dir.path());
    // Only the beginning is compared, since what follows the "Reading" line belongs to the later
    // extraction stage.
    EXPECT_TRUE(run.out.starts_with(Banner() + Crlf({"Reading " + c.printed}))) << run.out;
    // The phrase has to match the error report's wording letter for letter; with any other
    // spelling this check would pass whatever the run printed.
    EXPECT_EQ(run.out.find(" has occured. "), std::string::npos);
    EXPECT_TRUE(IsRedirectedForm(run.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

TEST(SourceFile, EmptyAndReadOnlySourcesAreRead) {
  TempDir dir;
  Backdate(dir.Write("empty.exe", ""));
  const fs::path read_only = dir.Write("ro.exe", Payload(19999));
  // The mode is set after the contents are written, because a file without write permission could
  // not be filled by an ordinary user.
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
  Backdate(read_only);
  const auto before = CaptureTree(dir.path());
  const std::vector<std::pair<std::string, std::string>> sources = {{"empty.exe", "EMPTY.EXE"},
                                                                    {"ro.exe", "RO.EXE"}};
  for (const auto& [name, printed] : sources) {
    SCOPED_TRACE(name);
    const RunResult run = RunBinary({name, "out.bin"}, dir.path());
    EXPECT_TRUE(run.out.starts_with(Banner() + Crlf({"Reading " + printed}))) << run.out;
    EXPECT_EQ(run.out.find(" has occured. "), std::string::npos);
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
  // Reading must leave the mode as it was set, 0440; the mask keeps just the nine permission bits
  // for the comparison.
  EXPECT_EQ(fs::status(read_only).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
}

TEST(Terminal, BannerAndErrorReportInColour) {
  TempDir dir;
  const RunResult run = RunInPty({}, dir.path(), {"LANG=C", "LC_ALL=C"});
  EXPECT_EQ(run.status, 6);
  const TerminalOutput screen = ParseTerminal(run.out);
  EXPECT_FALSE(screen.has_carriage_return);
  // The C locale makes the terminal show the one-byte quotation marks, so the text can be compared
  // with CBanner().
  const std::vector<std::string> expected = SplitLines(CBanner() + ErrorReport(6));
  ASSERT_EQ(screen.lines.size(), expected.size());
  // Empty lines show no colour, so they are left out.
  const std::vector<std::pair<std::size_t, int>> colours = {
      {0, 97}, {1, 33}, {2, 32}, {3, 32}, {4, 33}, {6, 31}, {8, 31}, {9, 31}, {10, 31}, {11, 91}};
  // Each pair is a line index and the number in its colour sequence, such as 97 for "\x1b[97m".
  // Indexes 5 and 7 are the empty lines left out.
  for (const auto& [index, colour] : colours) {
    SCOPED_TRACE("line " + std::to_string(index + 1));
    EXPECT_EQ(screen.lines[index].text, expected[index]);
    EXPECT_EQ(screen.lines[index].colour, colour);
    EXPECT_TRUE(screen.lines[index].one_colour);
  }
  // The last sequence must be the reset, or the user's shell would go on in the report's colour.
  // It is 4 bytes long, so the search from `last_escape + 4` starts right behind it and allows
  // nothing but line feeds.
  const std::size_t last_escape = run.out.rfind('\x1b');
  ASSERT_NE(last_escape, std::string::npos);
  EXPECT_TRUE(run.out.substr(last_escape).starts_with("\x1b[0m"));
  EXPECT_EQ(run.out.find_first_not_of('\n', last_escape + 4), std::string::npos)
      << "text after the final reset";
}

TEST(Terminal, CreditsClearTheScreenAndUseTheirColours) {
  TempDir dir;
  const RunResult run = RunInPty({"/thanx"}, dir.path(), {"LANG=C", "LC_ALL=C"});
  EXPECT_EQ(run.status, 0);
  // The first visible character is a star of the title, as the line above it is empty. What
  // precedes it can therefore hold only control sequences and line ends.
  const std::size_t first_text = run.out.find('*');
  const std::string before_text = run.out.substr(0, first_text);
  EXPECT_NE(before_text.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(before_text.find("\x1b[H") != std::string::npos ||
              before_text.find("\x1b[1;1H") != std::string::npos)
      << "cursor not homed";

  const TerminalOutput screen = ParseTerminal(run.out);
  EXPECT_FALSE(screen.has_carriage_return);
  TempDir plain_dir;
  // A redirected run supplies the expected texts, so this test is about colours and layout and
  // does not repeat the wording.
  const std::vector<std::string> expected = SplitLines(RunBinary({"/thanx"}, plain_dir.path()).out);
  ASSERT_EQ(screen.lines.size(), 14u);
  ASSERT_EQ(expected.size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(screen.lines[i].text, expected[i]);
    EXPECT_TRUE(screen.lines[i].one_colour);
    const int colour = i == 0 || i == 1 ? 97 : i == 2 ? 37 : i < 11 ? 96 : 92;
    if (i != 0) {
      EXPECT_EQ(screen.lines[i].colour, colour);
    }
  }
  EXPECT_TRUE(run.out.ends_with("\x1b[0m") || run.out.ends_with("\x1b[0m\n"));
}

TEST(Terminal, Utf8LocaleShowsGuillemets) {
  TempDir dir;
  const RunResult run = RunInPty({}, dir.path(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  const TerminalOutput screen = ParseTerminal(run.out);
  ASSERT_GE(screen.lines.size(), 5u);
  EXPECT_EQ(screen.lines[4].text, FreewareLine("\u00bb", "\u00ab"));
  // The UTF-8 forms C2 BB and C2 AB contain neither of these bytes, so finding one would mean that
  // a code page 437 mark had slipped through.
  EXPECT_EQ(run.out.find_first_of("\xAE\xAF"), std::string::npos);
}

// NO_COLOR turns colour off; a dumb terminal (TERM=dumb, or no TERM at all) takes no escape
// sequence, not even a cleared screen. The lines stay those of a terminal.
TEST(Terminal, NoColorAndDumbTerminalsGetNoColour) {
  TempDir dir;
  const std::vector<std::string> credits = SplitLines(RunBinary({"/thanx"}, dir.path()).out);
  // The flag tells whether the credits still clear the screen: NO_COLOR gives up colour alone,
  // while a dumb or unnamed terminal gets no sequence whatever.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"NO_COLOR=1", true}, {"TERM=dumb", false}, {"TERM", false}};
  for (const auto& [setting, clears] : cases) {
    SCOPED_TRACE(setting);
    const RunResult plain = RunInPty({}, dir.path(), {"LANG=C", "LC_ALL=C", setting});
    EXPECT_EQ(plain.status, 6);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(plain.out.find('\r'), std::string::npos);
    EXPECT_EQ(SplitLines(plain.out, "\n"), SplitLines(CBanner() + ErrorReport(6)));

    const RunResult thanx = RunInPty({"/thanx"}, dir.path(), {"LANG=C", "LC_ALL=C", setting});
    EXPECT_EQ(thanx.status, 0);
    const TerminalOutput screen = ParseTerminal(thanx.out);
    const std::vector<std::string> clearing = {"\x1b[2J", "\x1b[H"};
    // The whole list of sequences is compared, so a stray colour or reset fails as surely as a
    // missing clear, and clearing must come before homing the cursor.
    EXPECT_EQ(screen.sequences, clears ? clearing : std::vector<std::string>{});
    EXPECT_FALSE(screen.has_carriage_return);
    std::vector<std::string> texts;
    for (const TerminalLine& line : screen.lines) texts.push_back(line.text);
    EXPECT_EQ(texts, credits);
  }

  // An empty NO_COLOR counts as not set, so the first banner line keeps its colour 97.
  const RunResult coloured = RunInPty({}, dir.path(), {"LANG=C", "LC_ALL=C", "NO_COLOR="});
  EXPECT_NE(coloured.out.find("\x1b[97m"), std::string::npos);
}

}  // namespace
}  // namespace romcarve::test

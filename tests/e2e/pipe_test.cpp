// Targets that are streams: a FIFO, a pipe by /dev/fd or /proc/self/fd, bash's >(...), a device of
// characters. The reader gets exactly the bytes a regular target gets; the run's own lines never
// share a stream with the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

#ifndef ROMCARVE_WINDOWS_BINARY

constexpr std::int64_t kImage = 131072;

Bytes Updater() {
  Bytes bytes = WithImage(400000, 300000, kImage, 1);
  samples::Put(bytes, 0, "MZ");
  return bytes;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string Found() {
  return Banner() + Crlf({"Reading U.EXE", "A working sequence with size of " +
                                               std::to_string(kImage) + " B has been found."});
}

// Runs `script` in bash in `dir`, where $R is the program and u.exe an updater. The script leaves
// the run's status in "rc", its standard output in "out", its standard error in "err" and the
// target's name as given in "name".
void RunScript(const TempDir& dir, const std::string& script) {
  const RunResult shell = RunProgram(
      "/bin/bash", {"-c", "R=" + std::string(ROMCARVE_BINARY) + "; " + script}, dir.path());
  ASSERT_EQ(shell.status, 0) << shell.err;
}

TEST(StreamTargets, GetTheBytesOfARegularTarget) {
  struct Case {
    const char* what;
    std::string script;
  };
  const std::string run =
      R"(go() { echo "$1" > name; $R u.exe "$1" > out 2> err; echo $? > rc; }; )";
  const std::vector<Case> cases = {
      {"a FIFO with a reader", run + "mkfifo pf; cat pf > got & go pf; wait"},
      {"bash's >(...)", run + "go >(cat > got); wait $!"},
      {"/dev/fd/N of a pipe",
       "echo /dev/fd/7 > name; $R u.exe /dev/fd/7 7>&1 > out 2> err | cat > got;"
       " echo ${PIPESTATUS[0]} > rc"},
      {"/proc/self/fd/N of a pipe",
       "echo /proc/self/fd/7 > name; $R u.exe /proc/self/fd/7 7>&1 > out 2> err | cat > got;"
       " echo ${PIPESTATUS[0]} > rc"},
      {"a link to /dev/fd/N of a pipe",
       "ln -s /dev/fd/7 fw.bin; echo fw.bin > name; $R u.exe fw.bin 7>&1 > out 2> err | cat > got;"
       " echo ${PIPESTATUS[0]} > rc"},
  };
  TempDir regular;
  regular.Write("u.exe", Updater());
  ASSERT_EQ(RunBinary({"u.exe", "fw.bin"}, regular.path()).status, 0);
  const Bytes image = regular.Read("fw.bin");
  for (const auto& tested : cases) {
    SCOPED_TRACE(tested.what);
    TempDir dir;
    dir.Write("u.exe", Updater());
    RunScript(dir, tested.script);
    std::string name = dir.ReadText("name");
    name.pop_back();
    EXPECT_EQ(dir.ReadText("rc"), "0\n");
    EXPECT_EQ(dir.ReadText("out"), Found() + Crlf({"Writing to " + Upper(name), "Done OK."}));
    EXPECT_EQ(dir.ReadText("err"), "");
    EXPECT_TRUE(SameBytes(dir.Read("got"), image));
    EXPECT_TRUE(SameBytes(dir.Read("u.exe"), Updater()));
  }
}

TEST(StreamTargets, DevNullTakesTheImage) {
  TempDir dir;
  dir.Write("u.exe", Updater());
  const RunResult run = RunBinary({"u.exe", "/dev/null"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Found() + Crlf({"Writing to /DEV/NULL", "Done OK."}));
  EXPECT_EQ(run.err, "");
}

// The lines and the image in one stream would be neither: the run refuses before writing, and the
// list mode predicts it.
TEST(StreamTargets, TheRunsOwnOutputIsRefused) {
  struct Case {
    const char* what;
    std::string script;
    std::string lines;  // before the error report
    std::string target;
  };
  const std::vector<Case> cases = {
      {"/dev/stdout to a pipe",
       "$R u.exe /dev/stdout 2> err | cat > out; echo ${PIPESTATUS[0]} > rc", Found(),
       "/dev/stdout"},
      {"/dev/stdout to a file", "$R u.exe /dev/stdout > out 2> err; echo $? > rc", Found(),
       "/dev/stdout"},
      {"the file standard output goes to", "$R u.exe out > out 2> err; echo $? > rc", Found(),
       "out"},
      {"/dev/stderr to a file", "$R u.exe /dev/stderr > out 2> err; echo $? > rc", Found(),
       "/dev/stderr"},
      {"the list mode",
       "$R --list u.exe /dev/stdout 2> err | cat > out; echo ${PIPESTATUS[0]} > rc",
       "Images in U.EXE (400000 bytes):\n", "/dev/stdout"},
  };
  for (const auto& tested : cases) {
    SCOPED_TRACE(tested.what);
    TempDir dir;
    dir.Write("u.exe", Updater());
    RunScript(dir, tested.script);
    EXPECT_EQ(dir.ReadText("rc"), "75\n");
    const std::string stream = tested.target == "/dev/stderr" ? "error" : "output";
    const std::string line = "romcarve: error 75: " + tested.target + ": is this run's standard " +
                             stream +
                             ", where its lines go; not written to (give a FIFO or >(...) for "
                             "the image)\n";
    EXPECT_EQ(dir.ReadText("out"),
              tested.lines + (tested.what == std::string_view("the list mode") ? ErrorReportInLf(75)
                                                                               : ErrorReport(75)));
    // Standard error holds the line itself when it is the target.
    EXPECT_EQ(dir.ReadText("err"), line);
  }
}

#endif

}  // namespace
}  // namespace romcarve::test

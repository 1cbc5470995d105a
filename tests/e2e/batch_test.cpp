// The batch writes for every source what a single run writes for it, in any number of workers,
// under OUTDIR only, and says so a line or an object a source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/archive_writer.h"
#include "support/expected.h"
#include "support/harness.h"
#include "support/oracle.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

Bytes Generic() {
  return s::Concat({s::Filler(50000, 1), s::GenericImage(262144, 2), s::Filler(9, 2)});
}

// Every way a source can end, the same image twice among them.
const std::map<std::string, std::function<Bytes()>>& Sources() {
  static const std::map<std::string, std::function<Bytes()>> sources = {
      {"a/generic.exe", Generic},
      {"a/same.exe", Generic},
      {"b/pieces.exe", [] { return Pieces(3); }},
      {"b/c/chain.exe", [] { return Chain(4); }},
      {"incredible.exe", [] { return Chain(3); }},
      {"nothing.bin", [] { return s::Filler(70000, 4); }},
  };
  return sources;
}

void WriteTree(const TempDir& dir) {
  for (const auto& [name, make] : Sources()) Backdate(dir.Write("src/" + name, make()));
}

// The files under `root` by their path relative to it, with the SHA-256 of their bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), root).generic_string()] =
        OracleSha256(Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

TEST(Batch, WritesWhatSingleRunsWrite) {
  TempDir dir;
  WriteTree(dir);
  const auto sources_before = CaptureTree(dir.path() / "src");
  const RunResult batch = RunBinary({"--batch", "out", "src"}, dir.path());
  EXPECT_EQ(batch.status, 2) << batch.err;  // the incredible chain warns
  EXPECT_EQ(batch.err, "");
  EXPECT_EQ(CaptureTree(dir.path() / "src"), sources_before);

  // A single run that failed to start would read as a source with no image.
  const std::map<std::string, int> statuses = {{"a/generic.exe", 0},  {"a/same.exe", 0},
                                               {"b/pieces.exe", 0},   {"b/c/chain.exe", 0},
                                               {"incredible.exe", 2}, {"nothing.bin", 1}};
  std::map<std::string, std::string> expected;
  for (const auto& [name, make] : Sources()) {
    TempDir single;
    single.Write("x.exe", make());
    const RunResult run = RunBinary({"x.exe", "FIRMWARE.BIN"}, single.path());
    EXPECT_EQ(run.status, statuses.at(name)) << name << ": " << run.err;
    for (const auto& [file, bytes] : Files(single.path())) {
      if (file != "x.exe") expected["src/" + name + "/" + file] = bytes;
    }
  }
  EXPECT_EQ(Files(dir.path() / "out"), expected);
  // Nothing but the sources and OUTDIR.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    top.push_back(entry.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"out", "src"}));
}

TEST(Batch, PrintsALineASourceInWalkOrderAndASummary) {
  TempDir dir;
  WriteTree(dir);
  const RunResult run = RunBinary({"--batch", "-j", "4", "out", "src"}, dir.path());
  const std::string pieces = "out/src/b/pieces.exe/FIRMWARE.";
  EXPECT_EQ(run.out,
            "src/a/generic.exe: generic image -> out/src/a/generic.exe/FIRMWARE.BIN\n"
            "src/a/same.exe: generic image -> out/src/a/same.exe/FIRMWARE.BIN\n"
            "src/b/c/chain.exe: BENQ-style chain, credible -> "
            "out/src/b/c/chain.exe/FIRMWARE.BIN\n"
            "src/b/pieces.exe: 3 pieces -> " +
                pieces + "BIN, " + pieces + "BI1, " + pieces +
                "BI2\n"
                "src/incredible.exe: BENQ-style chain, not credible -> "
                "out/src/incredible.exe/FIRMWARE.BIN\n"
                "src/nothing.bin: nothing found\n"
                "Batch: 6 sources, 7 images written, 6 distinct, 1 with nothing, 0 with an "
                "error, 0 skipped.\n");
}

// Workers finish in any order; what the batch prints and writes does not depend on it.
TEST(Batch, AnyNumberOfWorkersPrintsAndWritesTheSame) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, std::string>> written;
    for (const std::string jobs : {"1", "8", "64"}) {
      TempDir dir;
      WriteTree(dir);
      std::vector<std::string> args = {"--batch", "-j", jobs, "out", "src"};
      if (json) args.insert(args.begin(), "--json");
      runs.push_back(RunBinary(args, dir.path()));
      written.push_back(Files(dir.path() / "out"));
    }
    for (std::size_t k = 1; k < runs.size(); ++k) {
      EXPECT_EQ(runs[0].out, runs[k].out);
      EXPECT_EQ(runs[0].status, runs[k].status);
      EXPECT_EQ(written[0], written[k]);
    }
  }
  // 64 is the most.
  TempDir dir;
  const RunResult refused = RunBinary({"--batch", "-j", "65", "out", "src"}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.starts_with("romcarve: -j needs a number of workers from 1 to 64\n"))
      << refused.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(Batch, JsonLinesMatchTheFiles) {
  TempDir dir;
  WriteTree(dir);
  const RunResult run = RunBinary({"--batch", "--json", "out", "src"}, dir.path());
  const std::vector<std::string> lines = SplitLines(run.out, "\n");
  ASSERT_EQ(lines.size(), Sources().size() + 1) << run.out;
  std::map<std::string, std::string> first_holder;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto object = nlohmann::json::parse(lines[i]);
    ASSERT_TRUE(object.contains("path"));
    ASSERT_EQ(object["files"].size(), object["images"].size());
    for (std::size_t k = 0; k < object["images"].size(); ++k) {
      const auto& image = object["images"][k];
      const std::string file = image["file"];
      EXPECT_EQ(object["files"][k], file);
      const Bytes bytes = dir.Read(file);
      EXPECT_EQ(image["size"], bytes.size());
      const std::string sha = image["sha256"];
      EXPECT_EQ(sha, OracleSha256(bytes)) << file;
      const auto [at, first] = first_holder.emplace(sha, file);
      if (first) {
        EXPECT_FALSE(image.contains("duplicate_of")) << file;
      } else {
        EXPECT_EQ(image["duplicate_of"], at->second) << file;
      }
    }
  }
  const auto summary = nlohmann::json::parse(lines.back())["summary"];
  EXPECT_EQ(summary["sources"], 6);
  EXPECT_EQ(summary["images"], 7);
  EXPECT_EQ(summary["distinct_images"], 6);
  EXPECT_EQ(summary["nothing"], 1);
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_EQ(summary["exit_status"], run.status);
}

TEST(Batch, ExitStatusSaysHowTheSourcesEnded) {
  struct Case {
    std::string label;
    std::vector<std::string> sources;
    int status;
  };
  const std::vector<Case> cases = {
      {"images and nothing", {"a/generic.exe", "nothing.bin"}, 0},
      {"nothing at all", {"nothing.bin"}, 1},
      {"a warning", {"a/generic.exe", "incredible.exe"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const std::string& name : c.sources) dir.Write("src/" + name, Sources().at(name)());
    EXPECT_EQ(RunBinary({"--batch", "out", "src"}, dir.path()).status, c.status);
  }
  // A source that cannot be read is that source's error; the batch goes on.
  TempDir dir;
  dir.Write("fw.exe", Generic());
  const RunResult run = RunBinary({"--batch", "out", "missing.exe", "fw.exe"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "missing.exe: error 53: No such file or directory\n"
            "fw.exe: generic image -> out/fw.exe/FIRMWARE.BIN\n"
            "Batch: 2 sources, 1 image written, 1 distinct, 0 with nothing, 1 with an error, 0 "
            "skipped.\n");
}

// A batch that finds no regular file to search says why on standard error; its lines and its
// status stay those of what it found.
TEST(Batch, FindingNoSourceSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string why;  // empty: a source was found
    int status;
  };
  const std::vector<Case> cases = {
      {{".", "."}, "every PATH lies inside OUTDIR, which is never searched", 1},
      {{"src", "src/nothing.bin"}, "every PATH lies inside OUTDIR, which is never searched", 1},
      {{"out", "empty"}, "no regular file under the PATHs", 1},
      {{"--json", "out", "empty"}, "no regular file under the PATHs", 1},
      {{"src", "src", "empty"}, "no regular file under the PATHs outside OUTDIR", 1},
      {{"out", "missing", "gone"}, "no PATH exists", 2},
      {{"out", "src"}, "", 1},
  };
  TempDir dir;
  dir.Write("src/nothing.bin", Sources().at("nothing.bin")());
  fs::create_directories(dir.path() / "empty");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--batch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.why.empty() ? "" : "romcarve: no source: " + c.why + "\n");
  }
  const RunResult run = RunBinary({"--batch", ".", "."}, dir.path());
  EXPECT_EQ(run.out,
            ".: skipped, inside the output directory\n"
            "Batch: 0 sources, 0 images written, 0 distinct, 0 with nothing, 0 with an error, 1 "
            "skipped (1 inside the output directory).\n");
}

#ifndef ROMCARVE_WINDOWS_BINARY
// Trees that try to make the batch hang, loop, write elsewhere or lose track.
TEST(BatchHostileTrees, EndEachSourceInADefinedWay) {
  TempDir dir;
  dir.Write("src/fw.exe", Generic());
  ASSERT_EQ(::mkfifo((dir.path() / "src/fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir.path() / "src/device");
  fs::create_directory_symlink("..", dir.path() / "src/loop");
  std::string deep = "src/deep";
  for (int level = 0; level < 200; ++level) deep += "/d";
  dir.Write(deep + "/fw.exe", Generic());
  dir.Write(std::string("src/ctrl\x01.exe"), Generic());
  dir.Write(std::string("src/caf\xE9.exe"), Generic());
  // OUTDIR inside the PATH, and in it a link planted to lead elsewhere.
  fs::create_directories(dir.path() / "src/out/src");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "src/out/src/fw.exe");
  const RunResult run = RunBinary({"--batch", "src/out", "src"}, dir.path());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> lines = SplitLines(run.out, "\n");
  const auto line_of = [&](const std::string& path) {
    for (const std::string& line : lines) {
      if (line.starts_with(path + ": ")) return line.substr(path.size() + 2);
    }
    return std::string("(no line)");
  };
  EXPECT_EQ(line_of("src/fifo"), "skipped, a FIFO");
  EXPECT_EQ(line_of("src/device"), "skipped, a device");
  EXPECT_EQ(line_of("src/loop"), "skipped, a link to a directory, not followed");
  EXPECT_EQ(line_of(deep + "/fw.exe"), "generic image -> src/out/" + deep + "/fw.exe/FIRMWARE.BIN");
  EXPECT_EQ(line_of("src/fw.exe"), "error 75: a link under the output directory; not followed");
  EXPECT_EQ(line_of("src/ctrl\\x01.exe"),
            "generic image -> src/out/src/ctrl\\x01.exe/FIRMWARE.BIN");
  EXPECT_EQ(line_of("src/caf\xE9.exe"), "generic image -> src/out/src/caf\xE9.exe/FIRMWARE.BIN");
  for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("src/out")) << line;
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// Whatever this host allows in a name, the walk takes as a source and mirrors under OUTDIR; in
// the lines, a name can neither forge a line nor send the terminal an escape, nor pass for
// another name. JSON carries the bytes as they are.
TEST(BatchHostileTrees, NamesAreTakenAsTheyAreAndShownEscaped) {
  struct Named {
    std::string name;
    std::string shown;
  };
  const std::vector<Named> names = {
      {"x.exe: nothing found\nforged.exe", "x.exe: nothing found\\nforged.exe"},
      {"fw?.exe", "fw?.exe"},
      {"fw*.exe", "fw*.exe"},
      {"t\tb\r.exe", "t\\tb\\r.exe"},
      {"e\x1b[2J\x7f.exe", "e\\x1b[2J\\x7f.exe"},
      {"c1\xc2\x9b\x9b.exe", "c1\\xc2\\x9b\\x9b.exe"},  // CSI as UTF-8 and as one byte
      {"b\\n.exe", "b\\\\n.exe"},                       // no backslash passes for an escape
      {"\xc3\xa4\xe9.exe", "\xc3\xa4\xe9.exe"},         // other bytes stay as they are
      // Nothing reorders or hides what a reader sees: U+202E would show "fwexe.jpg".
      {"fw\u202Egpj.exe", "fw\\u{202e}gpj.exe"},
      {"z\u200Bw\u2066\u061C.exe", "z\\u{200b}w\\u{2066}\\u{061c}.exe"},
      {"\u0301a\u0301.exe", "\\u{0301}a\u0301.exe"},  // a lone mark where the name begins
  };
  TempDir dir;
  for (const Named& named : names) dir.Write("src/" + named.name, Generic());
  const RunResult run = RunBinary({"--batch", "out", "src"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> expected;
  for (const Named& named : names) {
    expected.push_back("src/" + named.shown + ": generic image -> out/src/" + named.shown +
                       "/FIRMWARE.BIN");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out/src" / named.name / "FIRMWARE.BIN"))
        << named.shown;
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> lines = SplitLines(run.out, "\n");
  ASSERT_FALSE(lines.empty());
  lines.pop_back();  // the summary
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  for (const char c : run.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
  }

  const RunResult json = RunBinary({"--batch", "--json", "jout", "src"}, dir.path());
  std::vector<std::string> paths;
  for (const std::string& line : SplitLines(json.out, "\n")) {
    const auto object = nlohmann::json::parse(line);
    if (!object.contains("path")) continue;
    std::string path = object["path"];
    if (object.contains("path_bytes")) {
      path.clear();
      for (const int byte : object["path_bytes"]) path += static_cast<char>(byte);
    }
    paths.push_back(path);
  }
  std::vector<std::string> raw;
  for (const Named& named : names) raw.push_back("src/" + named.name);
  std::sort(raw.begin(), raw.end());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, raw);

  // No name at all is still none.
  EXPECT_TRUE(RunBinary({"--batch", "out", ""}, dir.path()).out.starts_with(": error 52: "));

  // The list mode and a single run show a name by the same rule.
  const RunResult list = RunBinary({"--list", "src/fw\u202Egpj.exe"}, dir.path());
  EXPECT_TRUE(list.out.starts_with("Images in SRC/FW\\u{202e}GPJ.EXE (")) << list.out;
  const RunResult single = RunBinary({"src/no\u202Ehere.exe", "x.bin"}, dir.path());
  EXPECT_EQ(single.err, "romcarve: error 53: src/no\\u{202e}here.exe: No such file or directory\n");
}

// A full disk fails every later source too: the batch stops at once, with nothing partial.
TEST(BatchHostileTrees, AFullDiskStopsTheBatch) {
  TempDir dir;
  for (int i = 0; i < 4; ++i) dir.Write("src/fw" + std::to_string(i) + ".exe", Generic());
  const RunResult run = RunProgram("/bin/sh",
                                   {"-c", "ulimit -f 100; exec \"$0\" \"$@\"", ROMCARVE_BINARY,
                                    "--batch", "-j", "1", "out", "src"},
                                   dir.path());
  EXPECT_EQ(run.status, 61);
  // The batch's own words, never the single run's report and usage.
  EXPECT_EQ(run.out,
            "src/fw0.exe: error 61: File too large\n"
            "Stopped by error 61: out/src/fw0.exe/FIRMWARE.BIN: File too large, in src/fw0.exe\n"
            "Batch: 1 source, 0 images written, 0 distinct, 0 with nothing, 1 with an error, 0 "
            "skipped.\n");
  EXPECT_EQ(run.err, "romcarve: error 61: out/src/fw0.exe/FIRMWARE.BIN: File too large\n");
  for (const auto& [name, bytes] : Files(dir.path() / "out")) {
    ADD_FAILURE() << "left behind: " << name;
  }
}

// The batch's lines are its only account of what it wrote: lines that cannot be written fail it.
TEST(BatchHostileTrees, AFailingStandardOutputFailsTheBatch) {
  struct Case {
    std::string out;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"/dev/full", 61, "romcarve: error 61: standard output: No space left on device\n"},
      {"closed", 57, "romcarve: error 57: standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.out + (json ? " json" : " text"));
      TempDir dir;
      dir.Write("src/fw.exe", Generic());
      std::vector<std::string> args = {"--batch", "out", "src"};
      if (json) args.insert(args.begin(), "--json");
      int ends[2] = {-1, -1};
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);  // nobody reads it
      const int out = c.out == "closed" ? ends[1] : ::open(c.out.c_str(), O_WRONLY);
      const RunResult run = RunProgramWithOutputTo(ROMCARVE_BINARY, args, dir.path(), out);
      ::close(ends[1]);
      if (out != ends[1]) ::close(out);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, c.err);
    }
  }
}

// On a terminal narrower than the progress line, each redraw is cut to the width, so that it
// never wraps, and the bytes done count within a long source before it ends.
TEST(BatchProgress, StaysOnOneLineAndCountsWithinASource) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  { std::ofstream create(dir.path() / "src/big.bin"); }
  fs::resize_file(dir.path() / "src/big.bin", std::uintmax_t{3} << 30);
  // The list mode shows it as the batch does, over a collection and over one file.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--batch", "out", "src"},
                                               std::vector<std::string>{"--list", "src"},
                                               std::vector<std::string>{"--list", "src/big.bin"}}) {
    SCOPED_TRACE(args.front());
    const RunResult run = RunProgramWithErrorInPty(ROMCARVE_BINARY, args, dir.path(), 40);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
    bool within = false;
    for (const std::string& drawn : SplitLines(run.err, "\r")) {
      EXPECT_LE(drawn.size(), 39u) << drawn;
      within = within || (drawn.starts_with("romcarve: 0/1 sources, ") &&
                          !drawn.starts_with("romcarve: 0/1 sources, 0.0/"));
    }
    EXPECT_TRUE(within) << run.err;
  }
}

// The batch under a file size limit of 100 blocks, which no image of these fits.
RunResult RunLimited(std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), {"-c", "ulimit -f 100; exec \"$0\" \"$@\"", ROMCARVE_BINARY});
  return RunProgram("/bin/sh", args, cwd);
}

// With --json standard output stays JSON Lines to the end: the stopping error is an object of
// its own, the summary is last, and the classic report goes to standard error.
TEST(BatchHostileTrees, AStoppingErrorKeepsTheJsonLinesWhole) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) dir.Write("src/fw" + std::to_string(i) + ".exe", Generic());
  const RunResult run = RunLimited({"--batch", "--json", "-j", "1", "out", "src"}, dir.path());
  EXPECT_EQ(run.status, 61);
  const std::vector<std::string> lines = SplitLines(run.out, "\n");
  ASSERT_EQ(lines.size(), 3u) << run.out;
  for (const std::string& line : lines) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  EXPECT_EQ(nlohmann::json::parse(lines[0])["path"], "src/fw0.exe");
  EXPECT_EQ(nlohmann::json::parse(lines[1]),
            nlohmann::json::parse(R"({"stopped_by_error": {"number": 61, "source": "src/fw0.exe",
                                      "text": "out/src/fw0.exe/FIRMWARE.BIN: File too large"}})"))
      << lines[1];
  const auto summary = nlohmann::json::parse(lines[2])["summary"];
  EXPECT_EQ(summary["exit_status"], 61);
  EXPECT_EQ(summary["errors"], 1);
  EXPECT_EQ(run.err, "romcarve: error 61: out/src/fw0.exe/FIRMWARE.BIN: File too large\n");
}

// The searches still running stop with the batch and are not reported, and an archive that
// stopped part way says how many of its members were read.
TEST(BatchHostileTrees, NothingEndingAfterAStoppingErrorIsReported) {
  TempDir dir;
  std::string error;
  const Bytes zip = WriteArchive(
      {}, {{"a.exe", Generic(), {}}, {"b.exe", Generic(), {}}, {"c.exe", Generic(), {}}}, error);
  ASSERT_TRUE(error.empty()) << error;
  dir.Write("src/a.zip", zip);
  // Nothing to write, and a minute to search to its end: it stops with the batch.
  fs::create_directories(dir.path() / "src");
  { std::ofstream big(dir.path() / "src/big.bin"); }
  fs::resize_file(dir.path() / "src/big.bin", std::uintmax_t{80} << 30);
  const RunResult run = RunLimited({"--batch", "-j", "2", "out", "src"}, dir.path());
  // Its work, not the time it took on a loaded machine: the whole search is a minute's.
  EXPECT_LT(run.cpu_seconds, 5.0);
  EXPECT_EQ(run.status, 61);
  const std::vector<std::string> lines = SplitLines(run.out, "\n");
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "src/a.zip: nothing found; a zip archive, 1 member read before the stop");
  EXPECT_EQ(lines[1],
            "src/a.zip/a.exe: error 61: the temporary directory (TMPDIR): File too large");
  EXPECT_TRUE(lines[2].starts_with("Stopped by error 61: ") &&
              lines[2].ends_with(": the temporary directory (TMPDIR): File too large, in "
                                 "src/a.zip/a.exe"))
      << lines[2];
  EXPECT_EQ(lines[3],
            "Batch: 2 sources, 0 images written, 0 distinct, 1 with nothing, 1 with an error, 0 "
            "skipped.");
}
#endif

}  // namespace
}  // namespace romcarve::test

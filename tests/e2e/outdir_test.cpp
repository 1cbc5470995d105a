// The batch writes only under OUTDIR, whatever is swapped, planted or taken away there while it
// runs, with the modes the umask gives, and says which directory failed when one does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;

#ifndef ROMCARVE_WINDOWS_BINARY

// The line of `path` in the batch's text output, without "path: ".
std::string LineOf(const RunResult& run, const std::string& path) {
  for (const std::string& line : SplitLines(run.out, "\n")) {
    if (line.starts_with(path + ": ")) return line.substr(path.size() + 2);
  }
  return "(no line)";
}

// The files a batch's text output names after "->".
std::vector<std::string> ReportedFiles(const RunResult& run) {
  std::vector<std::string> files;
  for (const std::string& line : SplitLines(run.out, "\n")) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::string rest = line.substr(arrow + 4);
    for (std::size_t end = 0; !rest.empty(); rest.erase(0, end + 2)) {
      end = rest.find(", ");
      files.push_back(rest.substr(0, end));
      if (end == std::string::npos) break;
    }
  }
  return files;
}

// Every entry below `root`, links not followed.
std::vector<fs::path> Entries(const fs::path& root) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

// The batch as a user without root's powers runs it, for whom modes refuse.
RunResult RunUnprivileged(const TempDir& dir, const std::vector<std::string>& args) {
  if (::geteuid() != 0) return RunBinary(args, dir.path());
  fs::permissions(dir.path(), fs::perms::all);
  std::vector<std::string> command = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                      ROMCARVE_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/setpriv", command, dir.path());
}

// Another process swaps each image directory the batch makes for a link to a directory outside
// OUTDIR while its images are written: no image may land there, none may be reported where a
// link leads, and no temporary file may be left anywhere. (A directory swapped once its source is
// done is out of any program's reach, so the swaps stop before each source's last image.)
TEST(OutdirRace, SwappedDirectoriesLeadNowhereOutside) {
  TempDir dir;
  constexpr int kSources = 160;
  const Bytes source = Pieces(2);
  for (int i = 0; i < kSources; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/d%03d/fw.exe", i);
    dir.Write(name, source);
  }
  fs::create_directories(dir.path() / "outside");
  fs::create_directories(dir.path() / "out");

  std::atomic<bool> done{false};
  std::atomic<int> swapped{0};
  std::thread swapper([&] {
    std::set<int> seen;
    while (!done.load()) {
      for (int i = 0; i < kSources; ++i) {
        if (seen.contains(i)) continue;
        char name[32];
        std::snprintf(name, sizeof name, "out/src/d%03d/fw.exe", i);
        const fs::path made = dir.path() / name;
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(made, error))) continue;
        seen.insert(i);
        if (fs::exists(made / "FIRMWARE.BI1", error)) continue;
        fs::rename(made, made.string() + ".moved", error);
        if (error) continue;
        fs::create_directory_symlink(dir.path() / "outside", made, error);
        if (!error) ++swapped;
      }
    }
  });
  const RunResult run = RunBinary({"--batch", "-j", "4", "out", "src"}, dir.path());
  done.store(true);
  swapper.join();

  EXPECT_FALSE(run.timed_out);
  EXPECT_GT(swapped.load(), 0);
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
  for (const fs::path& entry : Entries(dir.path())) {
    EXPECT_FALSE(entry.filename().string().starts_with(".romcarve-")) << entry;
  }
  const fs::path out = fs::canonical(dir.path() / "out");
  for (const std::string& file : ReportedFiles(run)) {
    std::error_code error;
    fs::path real = fs::canonical(dir.path() / file, error);
    // The swapper's look for the last image and its swap are two steps: a directory it swapped
    // just after the source's last image was committed and checked holds the images it was
    // reported with, moved by the test, not by the batch.
    const fs::path image_directory = fs::path(file).parent_path();
    const fs::path moved =
        dir.path() / (image_directory.string() + ".moved") / fs::path(file).filename();
    if (error && fs::is_regular_file(fs::symlink_status(moved))) real = fs::canonical(moved);
    EXPECT_TRUE(real.string().starts_with(out.string() + "/")) << file << " is " << real << "\n"
                                                               << run.out;
  }
}

// Modes are 0777 and 0666 under the process's umask, also where many workers make files and
// directories at once.
TEST(OutdirModes, FollowTheUmask) {
  TempDir dir;
  const Bytes source = Pieces(1);
  for (int i = 0; i < 300; ++i)
    dir.Write("src/d" + std::to_string(i % 30) + "/" + std::to_string(i), source);
  const RunResult run = RunProgram(
      "/bin/sh",
      {"-c", "umask 027; exec \"$0\" \"$@\"", ROMCARVE_BINARY, "--batch", "-j", "64", "out", "src"},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  int files = 0;
  for (const fs::path& entry : Entries(dir.path() / "out")) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
    const mode_t expected = S_ISDIR(info.st_mode) ? 0750 : 0640;
    EXPECT_EQ(info.st_mode & 07777, expected) << entry;
    files += S_ISREG(info.st_mode) ? 1 : 0;
  }
  EXPECT_EQ(files, 300);
}

// What sits at an image's name under OUTDIR and is no regular file, or at a directory's and is no
// directory, is that source's error, found without opening it: a FIFO would block the batch for
// ever.
TEST(OutdirPlanted, NoRegularFileAtAnImageNameIsThatSourcesError) {
  TempDir dir;
  dir.Write("src/fifo.exe", Pieces(1));
  dir.Write("src/link.exe", Pieces(1));
  dir.Write("src/plain.exe", Pieces(1));
  dir.Write("src/dir.exe", Pieces(1));
  dir.Write("src/sub/deep.exe", Pieces(1));
  dir.Write("out/src/sub", std::string_view("a file"));
  dir.Write("kept.bin", std::string_view("kept"));
  fs::create_directories(dir.path() / "out/src/fifo.exe");
  fs::create_directories(dir.path() / "out/src/link.exe");
  ASSERT_EQ(::mkfifo((dir.path() / "out/src/fifo.exe/FIRMWARE.BIN").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "out/src/dir.exe").c_str(), 0644), 0);
  const fs::path same = dir.Write("src/same.exe", Pieces(1));
  fs::create_directories(dir.path() / "out/src/same.exe");
  fs::create_hard_link(same, dir.path() / "out/src/same.exe/FIRMWARE.BIN");
  fs::create_symlink(dir.path() / "kept.bin", dir.path() / "out/src/link.exe/FIRMWARE.BIN");
  const RunResult run =
      RunBinary({"--batch", "out", "src"}, dir.path(), {}, std::chrono::milliseconds(10000));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(LineOf(run, "src/fifo.exe"),
            "error 75: a FIFO under the output directory; not written to");
  EXPECT_EQ(LineOf(run, "src/link.exe"),
            "error 75: a link under the output directory; not followed");
  EXPECT_EQ(LineOf(run, "src/plain.exe"), "1 piece -> out/src/plain.exe/FIRMWARE.BIN");
  EXPECT_EQ(LineOf(run, "src/dir.exe"), "error 76: out/src/dir.exe is a FIFO, not a directory");
  EXPECT_EQ(LineOf(run, "src/same.exe"), "error 55: target is the source file");
  EXPECT_EQ(LineOf(run, "src/sub/deep.exe"), "error 76: out/src/sub is a file, not a directory");
  EXPECT_EQ(dir.ReadText("kept.bin"), "kept");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "out/src/link.exe/FIRMWARE.BIN"));
}

// A regular file at an image's name is replaced, with its permissions but no set-id or sticky
// bit: it may be someone else's file, linked there.
TEST(OutdirPlanted, AReplacedFileGivesNoSpecialBitToTheImage) {
  TempDir dir;
  dir.Write("src/x.exe", Pieces(1));
  const fs::path planted = dir.Write("out/src/x.exe/FIRMWARE.BIN", std::string_view("old"));
  ASSERT_EQ(::chmod(planted.c_str(), 07750), 0);
  EXPECT_EQ(LineOf(RunBinary({"--batch", "out", "src"}, dir.path()), "src/x.exe"),
            "1 piece -> out/src/x.exe/FIRMWARE.BIN");
  struct stat info {};
  ASSERT_EQ(::stat(planted.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750U);
  EXPECT_EQ(info.st_size, 131072);
}

// A rerun leaves in a source's directory this run's images only, and whatever else is there
// that the batch never makes.
TEST(OutdirRerun, KeepsNoImageOfAnEarlierRun) {
  TempDir dir;
  dir.Write("src/x.exe", Pieces(6));
  ASSERT_EQ(RunBinary({"--batch", "out", "src"}, dir.path()).status, 0);
  dir.Write("out/src/x.exe/notes.txt", std::string_view("mine"));
  dir.Write("out/src/x.exe/FIRMWARE.OLD", std::string_view("mine"));
  fs::create_directories(dir.path() / "out/src/x.exe/FIRMWARE.BI7");
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "out/src/x.exe")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };

  dir.Write("src/x.exe", Pieces(1));
  const RunResult one = RunBinary({"--batch", "out", "src"}, dir.path());
  EXPECT_EQ(LineOf(one, "src/x.exe"), "1 piece -> out/src/x.exe/FIRMWARE.BIN");
  EXPECT_EQ(listing(),
            (std::set<std::string>{"FIRMWARE.BIN", "FIRMWARE.BI7", "FIRMWARE.OLD", "notes.txt"}));

  dir.Write("src/x.exe", samples::Filler(70000, 4));
  const RunResult none = RunBinary({"--batch", "out", "src"}, dir.path());
  EXPECT_EQ(LineOf(none, "src/x.exe"), "nothing found");
  EXPECT_EQ(listing(), (std::set<std::string>{"FIRMWARE.BI7", "FIRMWARE.OLD", "notes.txt"}));
}

// OUTDIR and what lies below it is never a source, by whatever name a PATH reaches it.
TEST(OutdirRules, APathInsideOutdirIsSkippedWithANote) {
  TempDir dir;
  dir.Write("out/prev/old.exe", Pieces(1));
  fs::create_directory_symlink(dir.path() / "out/prev", dir.path() / "alias");
  const auto before = CaptureTree(dir.path() / "out");
  const RunResult run = RunBinary(
      {"--batch", "out", "out", "out/prev", "out/prev/old.exe", "alias", "./out/../out/prev"},
      dir.path());
  for (const std::string path :
       {"out", "out/prev", "out/prev/old.exe", "alias", "./out/../out/prev"}) {
    EXPECT_EQ(LineOf(run, path), "skipped, inside the output directory") << path;
  }
  EXPECT_EQ(CaptureTree(dir.path() / "out"), before);
}

// The batch makes OUTDIR as mkdir makes it, but no directory above it.
TEST(OutdirRules, AMissingParentOfOutdirIsNamed) {
  TempDir dir;
  dir.Write("src/x.exe", Pieces(1));
  const RunResult run = RunBinary({"--batch", "np1/np2/out", "src"}, dir.path());
  EXPECT_EQ(run.status, 76);
  EXPECT_EQ(run.out,
            "Stopped by error 76: np1/np2: a directory on the path does not exist\n"
            "Batch: 0 sources, 0 images written, 0 distinct, 0 with nothing, 0 with an error, 0 "
            "skipped.\n");
  EXPECT_NE(run.err.find("error 76: np1/np2: a directory on the path does not exist"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "np1"));
  EXPECT_EQ(RunBinary({"--batch", "np1", "src"}, dir.path()).status, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "np1/src/x.exe/FIRMWARE.BIN"));
}

// A directory the images cannot go into is named, and stops the batch: every later source
// would fail on it too.
TEST(OutdirFailures, AnUnusableDirectoryIsNamedAndStopsTheBatch) {
  {
    // Under OUTDIR, and unwritable.
    TempDir dir;
    dir.Write("src/a.exe", Pieces(1));
    dir.Write("src/b.exe", Pieces(1));
    fs::create_directories(dir.path() / "out/src/a.exe");
    fs::permissions(dir.path() / "out", fs::perms::all);
    fs::permissions(dir.path() / "out/src/a.exe", fs::perms(0555));
    const RunResult run = RunUnprivileged(dir, {"--batch", "-j", "1", "out", "src"});
    EXPECT_EQ(run.status, 75) << run.out << run.err;
    EXPECT_EQ(LineOf(run, "src/a.exe"), "error 75: out/src/a.exe: Permission denied");
    EXPECT_EQ(LineOf(run, "src/b.exe"), "(no line)");
    EXPECT_NE(run.err.find("error 75: out/src/a.exe: Permission denied"), std::string::npos)
        << run.err;
  }
  {
    // OUTDIR readable and writable but not searchable: the first source fails on its own, and
    // the batch stops there on OUTDIR, before a second one tries it.
    TempDir dir;
    dir.Write("src/b.exe", Pieces(1));
    fs::create_symlink("missing", dir.path() / "src/a.exe");
    fs::create_directories(dir.path() / "out");
    fs::permissions(dir.path() / "out", fs::perms(0666));
    const RunResult run = RunUnprivileged(dir, {"--batch", "-j", "1", "out", "src"});
    EXPECT_EQ(run.status, 75) << run.out << run.err;
    EXPECT_TRUE(LineOf(run, "src/a.exe").starts_with("error 53: ")) << run.out;
    EXPECT_EQ(LineOf(run, "src/b.exe"), "(no line)");
    EXPECT_NE(run.err.find("error 75: out: Permission denied"), std::string::npos) << run.err;
  }
}

// OUTDIR taken away while the batch runs: the error is OUTDIR's, not a source's.
TEST(OutdirFailures, OutdirRemovedMidBatchIsNamed) {
  TempDir dir;
  // Enough that the batch is still running when OUTDIR goes.
  const Bytes source = Pieces(1);
  for (int i = 0; i < 150; ++i) dir.Write("src/s" + std::to_string(100 + i) + ".exe", source);
  std::atomic<bool> done{false};
  std::thread remover([&] {
    while (!done.load() && !fs::exists(dir.path() / "out/src/s100.exe/FIRMWARE.BIN")) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int attempt = 0; attempt < 100 && fs::exists(dir.path() / "out"); ++attempt) {
      std::error_code error;
      fs::remove_all(dir.path() / "out", error);
    }
  });
  const RunResult run = RunBinary({"--batch", "-j", "1", "out", "src"}, dir.path());
  done.store(true);
  remover.join();
  // OUTDIR, or the source's directory in it when that one went first.
  EXPECT_EQ(run.status, 76) << run.out;
  EXPECT_TRUE(run.err.starts_with("romcarve: error 76: out")) << run.err;
  EXPECT_NE(run.err.find(": No such file or directory"), std::string::npos) << run.err;
  // The source's line, or the batch's own when the source met its directory half gone (75).
  EXPECT_NE(run.out.find("error 76: out"), std::string::npos) << run.out;
}

#endif

}  // namespace
}  // namespace romcarve::test

// Whichever call of a batch fails, the batch leaves no temporary file and no partial image, holds
// no directory open after it, and every image it names is there, whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "files/forwarding_os.h"
#include "run/run.h"
#include "support/expected.h"
#include "support/faulty_os.h"
#include "support/harness.h"
#include "support/memory_os.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;

struct Batched {
  int status = -1;
  std::string out;
  std::map<std::string, Bytes> files;  // by path relative to the run's directory
};

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Where the batch puts the images of the sources under `dir`/src, given by its absolute path.
std::string Place(const TempDir& dir) {
  return "out/" + (dir.path() / "src").relative_path().string();
}

// A file under `dir` by its path relative to it, the same for every `dir`.
std::string Key(const TempDir& dir, std::string relative) {
  if (relative.starts_with(Place(dir))) relative.replace(0, Place(dir).size(), "PLACE");
  return relative;
}

Batched RunBatchIn(const TempDir& dir, Os& os) {
  Batched result;
  std::string err;
  Console console = CapturingConsole(result.out, err);
  const fs::path out = dir.path() / "out";
  const std::vector<std::string> arguments = {"--batch", "-j", "1", out.string(),
                                              (dir.path() / "src").string()};
  result.status = Run(arguments, console, os);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      result.files[Key(dir, fs::relative(entry.path(), dir.path()).string())] =
          ReadAll(entry.path());
    }
  }
  return result;
}

void Prepare(const TempDir& dir) {
  dir.Write("src/a.exe", Pieces(2));
  dir.Write("src/b/nothing.bin", std::string_view("nothing"));
  dir.Write("src/b/c/d.exe", Pieces(1));
  // An earlier run's image, which a good run replaces and a failed one may keep.
  dir.Write(Place(dir) + "/a.exe/FIRMWARE.BI1", std::string_view("old"));
}

TEST(BatchFaults, EveryFailedCallLeavesNoTemporaryAndNoPartialImage) {
  TempDir clean_dir;
  Prepare(clean_dir);
  FaultyOs recorder;
  const Batched clean = RunBatchIn(clean_dir, recorder);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::size_t calls = recorder.calls().size();

  for (std::size_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + ": " +
                 std::string(NameOf(recorder.calls()[n - 1].call)) + " fails with EIO");
    TempDir dir;
    Prepare(dir);
    FaultyOs os({std::nullopt, static_cast<int>(n), EIO});
    const Batched run = RunBatchIn(dir, os);
    ASSERT_TRUE(os.fired());
    EXPECT_EQ(os.open_descriptors(), 0u);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".romcarve-")) << entry.path();
    }
    for (const auto& [name, bytes] : run.files) {
      ASSERT_TRUE(clean.files.contains(name)) << "left behind: " << name;
      const Bytes old = {'o', 'l', 'd'};
      EXPECT_TRUE(bytes == clean.files.at(name) || bytes == old) << name;
    }
    // Each image a line names is there as a good run writes it.
    for (const std::string& line : SplitLines(run.out, "\n")) {
      const std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      std::string rest = line.substr(arrow + 4);
      for (std::size_t end = 0; !rest.empty(); rest.erase(0, end + 2)) {
        end = rest.find(", ");
        const std::string file = Key(dir, fs::relative(rest.substr(0, end), dir.path()).string());
        EXPECT_TRUE(run.files.contains(file) && run.files.at(file) == clean.files.at(file)) << file;
        if (end == std::string::npos) break;
      }
    }
  }
}

// The batch flushes each source's directory once its images are renamed into it, and the
// directory above each one it makes, before the source's line; one that cannot be flushed is the
// source's error, which stops the batch as a failing disk does.
TEST(BatchFaults, ImagesAndNewDirectoriesAreFlushedBeforeTheirLine) {
  TempDir dir;
  Prepare(dir);
  FaultyOs recorder;
  ASSERT_EQ(RunBatchIn(dir, recorder).status, 0);
  std::string order;
  for (const CallRecord& call : recorder.calls()) {
    if (call.call == OsCall::kMakeDirectoryAt) order += "M";
    if (call.call == OsCall::kRenameAt) order += "R";
    if (call.call == OsCall::kSyncDirectory) order += "D";
  }
  // a.exe's directory is there from the earlier run; b, b/c, b/c/d.exe are made, each then
  // flushed in its parent, and nothing.bin writes nothing.
  EXPECT_EQ(order,
            "RRD"
            "MDMDMD"
            "RD");

  TempDir failing;
  Prepare(failing);
  FaultyOs os({OsCall::kSyncDirectory, 1, EIO});
  const Batched run = RunBatchIn(failing, os);
  EXPECT_EQ(run.status, 57) << run.out;
  EXPECT_NE(run.out.find("a.exe: error 57: "), std::string::npos) << run.out;
}

// A source's directory moved away just as its image is renamed into it: the image is taken back
// from where the directory went, and the source's line says why, instead of naming a file that
// its name under OUTDIR no longer leads to.
TEST(BatchFaults, ADirectoryMovedAsItsImageIsWrittenKeepsNoImage) {
  class Moving final : public ForwardingOs {
   public:
    Moving(fs::path from, fs::path to) : from_(std::move(from)), to_(std::move(to)) {}
    int RenameAt(int directory, const std::string& from, const std::string& to) override {
      const int renamed = ForwardingOs::RenameAt(directory, from, to);
      if (renamed == 0 && !moved_) {
        moved_ = true;
        fs::rename(from_, to_);
      }
      return renamed;
    }

   private:
    fs::path from_;
    fs::path to_;
    bool moved_ = false;
  };
  TempDir dir;
  dir.Write("src/a.exe", Pieces(1));
  // An absolute PATH's images go under OUTDIR by its whole path.
  const fs::path made = dir.path() / "out" / (dir.path() / "src/a.exe").relative_path();
  fs::create_directories(made);
  Moving os(made, dir.path() / "away");
  const Batched run = RunBatchIn(dir, os);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("a.exe: error 75: " + made.string() +
                         " was moved while its image was written; not followed"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::is_empty(dir.path() / "away"));
}

// A source's directory made and taken away before the batch opens it (someone emptying OUTDIR
// meanwhile): the directory is what failed, by its name, and the batch stops there.
TEST(BatchFaults, ADirectoryGoneAsItIsMadeIsTheDirectorysError) {
  class Vanishing final : public ForwardingOs {
   public:
    explicit Vanishing(fs::path gone) : gone_(std::move(gone)) {}
    int MakeDirectoryAt(int directory, const std::string& name, mode_t mode) override {
      const int made = ForwardingOs::MakeDirectoryAt(directory, name, mode);
      if (made == 0 && name == gone_.filename().string()) fs::remove(gone_);
      return made;
    }

   private:
    fs::path gone_;
  };
  TempDir dir;
  dir.Write("src/a.exe", Pieces(1));
  dir.Write("src/b.exe", Pieces(1));
  Vanishing os(dir.path() / Place(dir) / "a.exe");
  const Batched run = RunBatchIn(dir, os);
  EXPECT_EQ(run.status, 76) << run.out;
  EXPECT_NE(run.out.find("a.exe: error 76: " + (dir.path() / Place(dir) / "a.exe").string() +
                         ": No such file or directory"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("b.exe:"), std::string::npos) << run.out;
}

// A host that holds no directory open (Windows, the in-memory one of the fuzzers) gets the
// directories by path: the same images under the same names, links refused all the same.
TEST(BatchByPath, WritesWhatTheRealHostWrites) {
  TempDir dir;
  Prepare(dir);
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / Place(dir));
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / Place(dir) / "b");
  FaultyOs real;
  const Batched expected = RunBatchIn(dir, real);

  // The same paths, so that the same places.
  const std::string at = dir.path().string();
  MemoryOs memory;
  memory.AddFile(at + "/src/a.exe", Pieces(2));
  memory.AddFile(at + "/src/b/nothing.bin", {'n', 'o', 't', 'h', 'i', 'n', 'g'});
  memory.AddFile(at + "/src/b/c/d.exe", Pieces(1));
  memory.AddFile(at + "/" + Place(dir) + "/a.exe/FIRMWARE.BI1", {'o', 'l', 'd'});
  memory.AddDirectory(at + "/elsewhere");
  memory.AddSymlink(at + "/" + Place(dir) + "/b", at + "/elsewhere");
  std::string out;
  std::string err;
  Console console = CapturingConsole(out, err);
  const std::vector<std::string> arguments = {"--batch", "-j", "1", at + "/out", at + "/src"};
  EXPECT_EQ(romcarve::Run(arguments, console, memory), expected.status);
  EXPECT_EQ(out, expected.out);
  EXPECT_NE(out.find("/src/b/c/d.exe: error 75: a link under the output directory; not followed"),
            std::string::npos)
      << out;
  std::map<std::string, Bytes> files;
  for (const auto& [path, entry] : memory.Tree()) {
    if (entry.kind == MemoryOs::Kind::kFile && path.starts_with(at + "/")) {
      files[Key(dir, path.substr(at.size() + 1))] = *entry.bytes;
    }
  }
  EXPECT_EQ(files, expected.files);
}

}  // namespace
}  // namespace romcarve::test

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
#include "run/run.h"
#include "support/expected.h"
#include "support/faulty_os.h"
#include "support/harness.h"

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
      result.files[fs::relative(entry.path(), dir.path()).string()] = ReadAll(entry.path());
    }
  }
  return result;
}

void Prepare(const TempDir& dir) {
  dir.Write("src/a.exe", Pieces(2));
  dir.Write("src/b/nothing.bin", std::string_view("nothing"));
  dir.Write("src/b/c/d.exe", Pieces(1));
  // An earlier run's image, which a good run replaces and a failed one may keep.
  dir.Write("out/a.exe/FIRMWARE.BI1", std::string_view("old"));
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
        const std::string file = fs::relative(rest.substr(0, end), dir.path()).string();
        EXPECT_TRUE(run.files.contains(file) && run.files.at(file) == clean.files.at(file)) << file;
        if (end == std::string::npos) break;
      }
    }
  }
}

}  // namespace
}  // namespace romcarve::test

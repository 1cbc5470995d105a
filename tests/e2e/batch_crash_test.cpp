// A batch killed at any moment leaves under OUTDIR only complete images by their names: at most
// temporary files besides, and a later batch over the same OUTDIR completes it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"
#include "support/oracle.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

bool IsTemporary(const fs::path& file) {
  return file.filename().string().starts_with(".romcarve-");
}

// The images under `root` by their path relative to it, with the SHA-256 of their bytes, and how
// many temporary files lie beside them.
struct Written {
  std::map<std::string, std::string> images;
  int temporary = 0;
};

Written Read(const fs::path& root) {
  Written written;
  if (!fs::exists(root)) return written;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    if (IsTemporary(entry.path())) {
      ++written.temporary;
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    written.images[fs::relative(entry.path(), root).generic_string()] =
        OracleSha256(Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  return written;
}

// Starts the batch over src into out and kills it with SIGKILL after `delay`.
void KilledBatch(const TempDir& dir, std::chrono::microseconds delay) {
  const pid_t pid = StartBinary({"--batch", "-j", "4", "out", "src"}, dir.path());
  ASSERT_GE(pid, 0);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(BatchCrash, LeavesOnlyCompleteImagesByTheirNames) {
#ifdef ROMCARVE_WINDOWS_BINARY
  // SIGKILL reaches wine's launcher, not the Windows program, which would run on.
  GTEST_SKIP() << "a kill under wine does not end the program";
#endif
  TempDir dir;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "src/d" + std::to_string(i % 3) + "/" + std::to_string(i);
    switch (i % 3) {
      case 0:
        dir.Write(name + ".exe",
                  s::Concat({s::Filler(4096, 1),
                             s::GenericImage(524288, 2, static_cast<std::uint32_t>(i))}));
        break;
      case 1:
        dir.Write(name + ".exe", Pieces(3));
        break;
      default:
        dir.Write(name + ".exe", Chain(4));
        break;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const RunResult whole = RunBinary({"--batch", "-j", "4", "reference", "src"}, dir.path());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Written reference = Read(dir.path() / "reference");
  ASSERT_EQ(reference.images.size(), 24u / 3 * (1 + 3 + 1));
  ASSERT_EQ(reference.temporary, 0);

  // The same OUTDIR every time, so that later kills meet the images and temporary files of
  // earlier ones.
  std::mt19937 random(25);
  std::uniform_int_distribution<std::int64_t> at(0, took.count());
  for (int kill = 0; kill < 20; ++kill) {
    const std::chrono::microseconds delay(at(random));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    KilledBatch(dir, delay);
    for (const auto& [name, sha256] : Read(dir.path() / "out").images) {
      ASSERT_TRUE(reference.images.contains(name)) << name;
      EXPECT_EQ(sha256, reference.images.at(name)) << name;
    }
  }
  const RunResult last = RunBinary({"--batch", "-j", "4", "out", "src"}, dir.path());
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(Read(dir.path() / "out").images, reference.images);
}

}  // namespace
}  // namespace romcarve::test

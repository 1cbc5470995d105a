// One interruption ends a batch soon, even with a worker stuck for good in a host call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "files/interrupt.h"
#include "run/run.h"
#include "samples/sample_builder.h"
#include "support/forwarding_os.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

// Every write to an image of a source named stuck.exe waits until Release(), then fails.
class StuckWritesOs final : public ForwardingOs {
 public:
  int MakeTemporary(std::string& path_template) override {
    const int fd = ForwardingOs::MakeTemporary(path_template);
    // The template now holds the name really made, so its directory tells which source the image
    // belongs to.
    if (fd >= 0 && path_template.find("/stuck.exe/") != std::string::npos) {
      const std::lock_guard lock(mutex_);
      stuck_.insert(fd);
    }
    return fd;
  }

  // The batch makes its images in the directory it holds open.
  int OpenAt(int directory, const std::string& name, int flags, mode_t mode) override {
    const int fd = ForwardingOs::OpenAt(directory, name, flags, mode);
    // Only a descriptor is at hand here, so the directory's path is taken from the link Linux
    // keeps for it under /proc.
    const auto where = fs::read_symlink("/proc/self/fd/" + std::to_string(directory));
    // Only opens that may create a file count; reading something in the same directory must not
    // block.
    if (fd >= 0 && (flags & O_CREAT) != 0 && where.filename() == "stuck.exe") {
      const std::lock_guard lock(mutex_);
      stuck_.insert(fd);
    }
    return fd;
  }

  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override {
    {
      // The lock ends with this block, so a write to any other file reaches the real host without
      // holding it.
      std::unique_lock lock(mutex_);
      if (stuck_.contains(fd)) {
        reached_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, so the other worker's writes still pass the check above. The
        // predicate keeps a spurious wake-up, or the notification of reached_ just sent, from
        // ending the wait early.
        changed_.wait(lock, [this] { return released_; });
        errno = EIO;
        return -1;
      }
    }
    return ForwardingOs::Pwrite(fd, data, size, offset);
  }

  // Returns false if no marked write has begun within 20 seconds, so a batch that never gets that
  // far fails the test instead of hanging it. A write that came before the call counts too, since
  // reached_ stays set.
  bool WaitUntilStuck() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
  }

  // Lets the waiting write fail with EIO, and later writes to marked descriptors fail at once,
  // because released_ is never reset.
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // What the worker does once its write returns: it closes, removes or renames, or makes more.
  int Close(int fd) override { return Counted(ForwardingOs::Close(fd)); }
  int CloseDirectory(int directory) override {
    return Counted(ForwardingOs::CloseDirectory(directory));
  }
  int UnlinkAt(int directory, const std::string& name) override {
    return Counted(ForwardingOs::UnlinkAt(directory, name));
  }
  int RenameAt(int directory, const std::string& from, const std::string& to) override {
    return Counted(ForwardingOs::RenameAt(directory, from, to));
  }
  std::atomic<int> calls_since_released{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int Counted(int result) {
    const std::lock_guard lock(mutex_);
    if (released_) ++calls_since_released;
    return result;
  }

  std::set<int> stuck_;
  bool reached_ = false;
  bool released_ = false;
};

// The directory must exist, as the iterator throws otherwise. Only its direct entries are looked
// at.
bool HoldsTemporaryFile(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(".romcarve-")) return true;
  }
  return false;
}

TEST(BatchInterrupt, EndsWithoutAWorkerStuckInAWrite) {
  InstallInterruptCleanup();
  TempDir dir;
  const Bytes generic =
      s::Concat({s::Filler(40000, 1), s::GenericImage(131072, 1), s::Filler(30000, 2)});
  dir.Write("src/a.exe", generic);
  dir.Write("src/stuck.exe", generic);
  const std::string out_dir = (dir.path() / "out").string();
  const std::string src = (dir.path() / "src").string();
  // The stuck worker may outlive this test: what it uses is never freed, and stays reachable.
  static auto* const os = new StuckWritesOs;
  static auto* const out = new std::string;
  static auto* const err = new std::string;
  static auto* const console = new Console(CapturingConsole(*out, *err));
  const std::vector<std::string> arguments = {"--batch", "-j", "2", out_dir, src};
  auto batch =
      std::async(std::launch::async, [&] { return romcarve::Run(arguments, *console, *os); });
  ASSERT_TRUE(os->WaitUntilStuck());
  const std::string place = out_dir + "/" + fs::path(src).relative_path().string();
  const fs::path written = place + "/a.exe/FIRMWARE.BIN";
  for (int tries = 0; tries < 2000 && !fs::exists(written); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(written));
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(::getpid(), SIGTERM);
  const bool ended = batch.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - signalled;
  if (!ended) {
    os->Release();  // so that the batch can end at all
    batch.wait();
    FAIL() << "the batch waited for its stuck worker";
  }
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(batch.get(), 128 + SIGTERM);
  EXPECT_EQ(*out, src + "/a.exe: generic image -> " + place + "/a.exe/FIRMWARE.BIN\n" + src +
                      "/stuck.exe: interrupted\n"
                      "Batch: 2 sources, 1 image written, 1 distinct, 0 with nothing, 0 with an "
                      "error, 0 skipped; interrupted by signal 15.\n");
  EXPECT_FALSE(HoldsTemporaryFile(place + "/stuck.exe"));
  // Let go once the batch has ended without it, the worker reaches nothing of its caller's.
  os->Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(os->calls_since_released.load(), 0);
}

}  // namespace
}  // namespace romcarve::test

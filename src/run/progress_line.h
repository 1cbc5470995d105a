#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"

namespace romcarve {

// The batch's progress line: "romcarve: 1/3 sources, 12.0/40.0 MiB, 80.0 MiB/s, 0 s left".
[[nodiscard]] std::string ProgressText(std::size_t sources_done, std::size_t sources,
                                       std::int64_t bytes_done, std::int64_t bytes_total,
                                       std::chrono::steady_clock::duration elapsed);

// While it lives, the progress line of one source of `total` bytes, as far as `reached` says,
// redrawn on a terminal from a thread of its own as the batch redraws its own; cleared at the end.
// Nothing where standard error is no terminal or the host has no threads. The console is the
// drawer's alone while it lives.
class SourceProgress {
 public:
  SourceProgress(Console& console, std::int64_t total, const std::atomic<std::int64_t>& reached);
  SourceProgress(const SourceProgress&) = delete;
  SourceProgress& operator=(const SourceProgress&) = delete;
  ~SourceProgress();

 private:
  void Draw();

  Console& console_;
  std::int64_t total_;
  const std::atomic<std::int64_t>& reached_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool drawn_ = false;
  std::thread drawer_;
};

}  // namespace romcarve

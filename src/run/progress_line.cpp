#include "run/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "files/host_threads.h"

namespace romcarve {

std::string ProgressText(std::size_t sources_done, std::size_t sources, std::int64_t bytes_done,
                         std::int64_t bytes_total, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double mib = 1024.0 * 1024.0;
  const double rate = seconds > 0 ? static_cast<double>(bytes_done) / seconds : 0;
  const double left = rate > 0 ? static_cast<double>(bytes_total - bytes_done) / rate : 0;
  char line[160];
  std::snprintf(line, sizeof line,
                "romcarve: %zu/%zu sources, %.1f/%.1f MiB, %.1f MiB/s, %.0f s left", sources_done,
                sources, static_cast<double>(bytes_done) / mib,
                static_cast<double>(bytes_total) / mib, rate / mib, left);
  return line;
}

SourceProgress::SourceProgress(Console& console, std::int64_t total,
                               const std::atomic<std::int64_t>& reached)
    : console_(console), total_(total), reached_(reached) {
  if (!kHostHasThreads || !console_.ShowsProgress()) return;
  drawer_ = std::thread([this] { Draw(); });
}

SourceProgress::~SourceProgress() {
  if (!drawer_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  drawer_.join();
  if (drawn_) console_.Progress("");
}

void SourceProgress::Draw() {
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  do {
    const std::int64_t done = std::min(reached_.load(), total_);
    console_.Progress(ProgressText(0, 1, done, total_, std::chrono::steady_clock::now() - started));
    drawn_ = true;
  } while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }));
}

}  // namespace romcarve

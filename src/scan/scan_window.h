#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

#include "files/source_file.h"
#include "scan/literal.h"

namespace romcarve {

// The windows of one pass over the source: window i (1 to count) holds the `size` bytes from
// source position first + (i - 1) * step on, with 0x00 for any that lie behind the end.
struct WindowLayout {
  std::int64_t first = 1;
  std::int64_t step = 1;
  std::int64_t size = 1;
  std::int64_t count = 0;
};

// What a pass learns of one of its windows.
struct WindowFinds {
  std::int64_t index = 0;
  std::int64_t base = 0;  // the window's first byte is at source position base + 1
  // For each pattern of the pass, the window position (from 1) of its first occurrence lying
  // wholly inside the window; 0 when there is none.
  std::span<const std::int64_t> first;
  // Set when the window could not be read: what reading it would have raised.
  std::exception_ptr failure;
};

enum class PassStep { kGoOn, kDone, kStopAll };

// One pass of window-by-window search: it names its windows and patterns, and decides on each
// window from the first occurrences in it.
class WindowPass {
 public:
  // `look_ahead`: how many bytes behind a window the decision on it may read; they are read
  // ahead by then, so those reads cost no system call.
  WindowPass(WindowLayout layout, std::vector<std::string_view> patterns, std::int64_t look_ahead);
  WindowPass(const WindowPass&) = delete;
  WindowPass& operator=(const WindowPass&) = delete;
  virtual ~WindowPass() = default;

  // Called for windows 1, 2, ... in order. kDone ends this pass, kStopAll every pass.
  virtual PassStep Decide(const WindowFinds& finds) = 0;

  [[nodiscard]] const WindowLayout& layout() const noexcept { return layout_; }
  [[nodiscard]] const std::vector<std::string_view>& patterns() const noexcept { return patterns_; }
  [[nodiscard]] std::int64_t look_ahead() const noexcept { return look_ahead_; }

 private:
  WindowLayout layout_;
  std::vector<std::string_view> patterns_;
  std::int64_t look_ahead_;
};

// Reads the source once from its first byte and sweeps each byte once for the patterns of all
// passes together, however their windows lie; every pass gets its windows in order. Returns when
// every pass is done or one stops them all. Memory stays fixed whatever the size of the source.
void RunPasses(SourceFile& source, std::span<WindowPass* const> passes);

}  // namespace romcarve

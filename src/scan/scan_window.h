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

// A word that a pass wants compared at a fixed distance from each occurrence of a pattern. The
// sweep compares it while its bytes are in the cache, where a decision megabytes later would read
// it from memory.
struct WordProbe {
  std::int64_t distance = 0;  // from the occurrence's first byte to the word's
  std::uint32_t word = 0;     // the four bytes as they lie in memory
};

// The probes of a pattern's first occurrence in a window: bit k of `known` is set when probe k
// was compared, and bit k of `matched` when its word stood there too. A probe not known is one
// the decision must read for itself.
struct ProbeFinds {
  std::uint32_t known = 0;
  std::uint32_t matched = 0;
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
  // For each pattern, or empty: what its probes found at its first occurrence.
  std::span<const ProbeFinds> probed;
};

enum class PassStep { kGoOn, kDone, kStopAll };

// One pass of window-by-window search: it names its windows and patterns, and decides on each
// window from the first occurrences in it.
class WindowPass {
 public:
  // `look_ahead`: how many bytes behind a window the decision on it may read; they are read
  // ahead by then, so those reads cost no system call.
  // `probes`: for each pattern, or none, up to 32 words to compare at its occurrences.
  WindowPass(WindowLayout layout, std::vector<std::string_view> patterns, std::int64_t look_ahead,
             std::vector<std::vector<WordProbe>> probes = {});
  WindowPass(const WindowPass&) = delete;
  WindowPass& operator=(const WindowPass&) = delete;
  virtual ~WindowPass() = default;

  // Called for windows 1, 2, ... in order. kDone ends this pass, kStopAll every pass.
  virtual PassStep Decide(const WindowFinds& finds) = 0;

  [[nodiscard]] const WindowLayout& layout() const noexcept { return layout_; }
  [[nodiscard]] const std::vector<std::string_view>& patterns() const noexcept { return patterns_; }
  [[nodiscard]] std::int64_t look_ahead() const noexcept { return look_ahead_; }
  [[nodiscard]] const std::vector<std::vector<WordProbe>>& probes() const noexcept {
    return probes_;
  }

 private:
  WindowLayout layout_;
  std::vector<std::string_view> patterns_;
  std::int64_t look_ahead_;
  std::vector<std::vector<WordProbe>> probes_;
};

// Reads the source once from its first byte and sweeps each byte once for the patterns of all
// passes together, however their windows lie; every pass gets its windows in order. Returns when
// every pass is done or one stops them all. Memory stays fixed whatever the size of the source.
void RunPasses(SourceFile& source, std::span<WindowPass* const> passes);

}  // namespace romcarve

/*
 * Searches a window of bytes for a pattern, with memmem or a Boyer-Moore-Horspool search, and
 * turns the offset found into a 1-based position.
 */
#include "files/scan_window.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace romcarve {

std::int64_t FindFirst(std::span<const std::uint8_t> window, std::string_view pattern) {
  // An empty pattern matches at 1, even in an empty window.
  if (pattern.empty() || pattern.size() > window.size()) return pattern.empty() ? 1 : 0;
#if defined(__GLIBC__) || defined(__APPLE__)
  // glibc's memmem is linear and vectorised.
  const void* hit = ::memmem(window.data(), window.size(), pattern.data(), pattern.size());
  if (hit == nullptr) return 0;
  return static_cast<const std::uint8_t*>(hit) - window.data() + 1;
#else
  const auto* begin = reinterpret_cast<const char*>(window.data());
  const auto* end = begin + window.size();
  const auto* hit =
      std::search(begin, end, std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
  // Finding "cd" in "abcd" at offset 2 gives 3.
  return hit == end ? 0 : hit - begin + 1;
#endif
}

}  // namespace romcarve

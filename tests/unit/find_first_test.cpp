/*
 * Holds FindFirst to a reference built on std::search; both return the one-based position of the
 * first match, or 0 for none. Random windows from a small alphabet give broad agreement. Fixed
 * windows then settle what happens when a pattern runs past the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "scan/scan_window.h"

namespace romcarve {
namespace {

// An empty pattern occurs everywhere, even in an empty window.
std::int64_t Reference(const std::vector<std::uint8_t>& window, std::string_view pattern) {
  // For an empty pattern std::search returns begin, which in an empty window equals end and would
  // count as no match below.
  if (pattern.empty()) return 1;
  const auto hit =
      std::search(window.begin(), window.end(), pattern.begin(), pattern.end(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  // One is added to the zero-based distance so that 0 stays free for no match.
  return hit == window.end() ? 0 : hit - window.begin() + 1;
}

// Small alphabets make near misses and overlapping matches common.
TEST(FindFirst, AgreesWithAPlainSearch) {
  const std::vector<std::string_view> patterns = {AsPattern("OTIS\0\0\0\0"),
                                                  AsPattern("\x00\x00\x05\xF4"),
                                                  AsPattern("\x02\x4F\x55\x02"),
                                                  AsPattern("\xFF\xFF\xFF\xFF"),
                                                  "LITEONIT",
                                                  AsPattern("\x00"),
                                                  ""};
  const std::vector<std::uint8_t> alphabet = {0x00, 0x02, 0x05, 0xF4, 0xFF, 'O', 'T',
                                              'I',  'S',  'U',  'L',  'E',  'N'};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 63, so some windows are empty or shorter than a pattern.
    std::vector<std::uint8_t> window(random() % 64);
    for (auto& byte : window) byte = alphabet[random() % alphabet.size()];
    for (const auto pattern : patterns) {
      ASSERT_EQ(FindFirst(window, pattern), Reference(window, pattern))
          << "round " << round << " pattern size " << pattern.size();
    }
  }
}

TEST(FindFirst, MatchesOnlyWhollyInsideTheWindow) {
  const std::vector<std::uint8_t> window = {'x', 'L', 'I', 'T', 'E', 'O', 'N', 'I'};
  // The eighth letter is missing; the first seven start at index 1, hence 2 below.
  EXPECT_EQ(FindFirst(window, "LITEONIT"), 0);
  EXPECT_EQ(FindFirst(window, "LITEONI"), 2);
  EXPECT_EQ(FindFirst(window, ""), 1);
}

}  // namespace
}  // namespace romcarve

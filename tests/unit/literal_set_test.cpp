#include "scan/literal_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace romcarve {
namespace {

using Found = std::set<std::pair<std::size_t, std::size_t>>;

class Collect final : public LiteralHits {
 public:
  void Hit(std::size_t literal, std::size_t offset) override {
    EXPECT_TRUE(hits.emplace(literal, offset).second) << "reported twice";
  }
  Found hits;
};

Found Plain(const std::vector<std::string>& literals, const std::vector<std::uint8_t>& data,
            std::size_t begin, std::size_t end) {
  Found hits;
  for (std::size_t at = begin; at < end; ++at) {
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const std::string& text = literals[i];
      if (at + text.size() <= data.size() &&
          std::memcmp(data.data() + at, text.data(), text.size()) == 0) {
        hits.emplace(i, at);
      }
    }
  }
  return hits;
}

std::vector<std::string_view> Views(const std::vector<std::string>& literals) {
  return {literals.begin(), literals.end()};
}

// Few distinct bytes make near misses, overlaps and shared anchor pairs common; more than eight
// literals make anchor pairs share buckets.
TEST(LiteralSet, EveryKernelAgreesWithAPlainSearch) {
  const std::string alphabet("\x00\x02\xFF\x41\x42\x4F\xC6\x98", 8);
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> literals(1 + random() % 20);
    for (auto& text : literals) {
      text.resize(2 + random() % (round % 2 == 0 ? 6 : 40));
      for (auto& c : text) c = alphabet[random() % alphabet.size()];
    }
    const LiteralSet set(Views(literals));
    const std::size_t end = random() % 300;
    // Exactly the bytes a scan may read, so that reading further shows under a sanitizer.
    std::vector<std::uint8_t> data(end + set.MaxLength() - 1);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
    const Found expected = Plain(literals, data, 0, end);
    for (const auto kernel : LiteralSet::Kernels()) {
      Collect found;
      set.Scan(data.data(), end, found, kernel);
      ASSERT_EQ(found.hits, expected)
          << "round " << round << " kernel " << static_cast<int>(kernel);
    }
  }
}

// The searches' own patterns at every offset around the vector widths and the scan's tail.
TEST(LiteralSet, FindsTheSearchPatternsAtEveryOffset) {
  const std::vector<std::string> literals = {
      "LITEONIT",
      "PORATION",
      std::string("OTIS\0\0\0\0", 8),
      std::string("\x02\x00\x5B\xD9", 4),
      std::string("\x02\x42\x98\xC6", 4),
      std::string("\x00\x00\x05\xF4", 4),
      std::string("\x02\x41\xBC\xC6", 4),
      std::string("\x02\x4F\x55\x02", 4),
      "LITE-ON LTR-BOOT",
      std::string("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0", 30),
      std::string("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0", 30),
  };
  const LiteralSet set(Views(literals));
  constexpr std::size_t kEnd = 150;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    for (std::size_t at = 0; at < kEnd; ++at) {
      std::vector<std::uint8_t> data(kEnd + set.MaxLength() - 1, 0x80);
      std::memcpy(data.data() + at, literals[i].data(), literals[i].size());
      for (const auto kernel : LiteralSet::Kernels()) {
        Collect found;
        set.Scan(data.data(), kEnd, found, kernel);
        EXPECT_EQ(found.hits, Plain(literals, data, 0, kEnd))
            << "literal " << i << " at " << at << " kernel " << static_cast<int>(kernel);
      }
    }
  }
}

// A hit that raises its literal's floor past the next occurrences: a kernel that reads the floor
// once per batch of hits, or not at all, or compares it with the wrong start, reports them. A
// batch may hold those below a floor raised by an earlier hit of the same batch, which the
// receiver passes over.
class Floored final : public LiteralHits {
 public:
  Floored(std::size_t literals, std::size_t skip) : floors(literals, 0), skip_(skip) {}
  void Hit(std::size_t literal, std::size_t offset) override {
    EXPECT_GE(offset, floors[literal]) << "below its floor";
    EXPECT_TRUE(hits.emplace(literal, offset).second) << "reported twice";
    floors[literal] = offset + skip_;
  }
  void Hits(std::span<const LiteralHit> found) override {
    const std::vector<std::size_t> before = floors;
    for (const LiteralHit& hit : found) {
      EXPECT_GE(hit.offset, before[hit.literal]) << "below the floor its batch began with";
      if (hit.offset >= floors[hit.literal]) Hit(hit.literal, hit.offset);
    }
  }
  [[nodiscard]] std::span<const std::size_t> Floors() const override { return floors; }
  std::vector<std::size_t> floors;
  Found hits;

 private:
  std::size_t skip_;
};

TEST(LiteralSet, ReportsNoOccurrenceBelowAFloorThatHitsRaise) {
  const std::string alphabet("\x00\x02\xFF\x41\x42\x4F", 6);
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> literals(1 + random() % 12);
    for (auto& text : literals) {
      text.resize(2 + random() % (round % 2 == 0 ? 5 : 40));
      for (auto& c : text) c = alphabet[random() % alphabet.size()];
    }
    const LiteralSet set(Views(literals));
    const std::size_t end = 100 + random() % 400;
    std::vector<std::uint8_t> data(end + set.MaxLength() - 1);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
    const std::size_t skip = 1 + random() % 50;
    const std::size_t first_floor = random() % 60;
    // Each literal's occurrences in order, the first at or after the floor, then each one at
    // least `skip` behind the last reported.
    Found expected;
    std::vector<std::size_t> floor(literals.size(), first_floor);
    for (const auto& [literal, at] : Plain(literals, data, 0, end)) {
      if (at < floor[literal]) continue;
      expected.emplace(literal, at);
      floor[literal] = at + skip;
    }
    for (const auto kernel : LiteralSet::Kernels()) {
      Floored found(literals.size(), skip);
      std::fill(found.floors.begin(), found.floors.end(), first_floor);
      set.Scan(data.data(), end, found, kernel);
      ASSERT_EQ(found.hits, expected)
          << "round " << round << " kernel " << static_cast<int>(kernel);
    }
  }
}

#if defined(__aarch64__)
// A build whose vector path fell back to the portable one would still pass the tests above.
TEST(LiteralSet, AnArmBuildSweepsWithNeon) {
  EXPECT_EQ(LiteralSet::BestKernel(), LiteralSet::Kernel::kNeon);
}
#endif

TEST(LiteralSet, RefusesWhatItCannotAnchor) {
  EXPECT_THROW(LiteralSet({}), std::invalid_argument);
  EXPECT_THROW(LiteralSet({"x"}), std::invalid_argument);
}

}  // namespace
}  // namespace romcarve

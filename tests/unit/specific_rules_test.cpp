#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/os.h"
#include "samples/sample_builder.h"
#include "specific/benq_extraction.h"
#include "specific/piece_saver.h"
#include "specific/specific_search.h"
#include "support/harness.h"

namespace romcarve {
namespace {

using samples::Bytes;
using samples::Put;

constexpr std::string_view kFF = "\xFF\xFF\xFF\xFF";

struct SizeCase {
  std::string name;
  std::vector<std::int64_t> markers;   // candidate sizes whose end marker is in place
  std::vector<std::int64_t> id_after;  // candidate sizes with the identification behind them
  std::int64_t length;                 // of the source; the piece starts at position 1001
  std::string identification;
  std::optional<std::int64_t> expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ChoosePieceSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ChoosePieceSizeTest, TakesTheLastMatchUntilTheIdentificationStops) {
  const SizeCase& c = GetParam();
  Bytes bytes = samples::Filler(static_cast<std::size_t>(c.length), 2);
  for (const auto size : c.markers) Put(bytes, static_cast<std::size_t>(1000 + size - 4), kFF);
  for (const auto size : c.id_after) {
    Put(bytes, static_cast<std::size_t>(1000 + size + 17000), c.identification);
  }
  test::TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("s", bytes).string());
  EXPECT_EQ(ChoosePieceSize(source, kFF, 1001, c.identification), c.expected);
}

constexpr std::int64_t k64 = 65536;
constexpr std::int64_t k128 = 131072;
constexpr std::int64_t k256 = 262144;
constexpr std::int64_t k1M = 1 << 20;
constexpr std::int64_t kBig = 3 << 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosePieceSizeTest,
    ::testing::Values(
        SizeCase{"NoMarker", {}, {}, kBig, "ILETNO", std::nullopt},
        SizeCase{"LastMatchWins", {k64, k256}, {}, kBig, "ILETNO", k256},
        SizeCase{"IdentificationStopsAt128K", {k128, k1M}, {k128}, kBig, "ILETNO", k128},
        SizeCase{"IdentificationBehind64KDoesNotStop", {k64, k256}, {k64}, kBig, "ILETNO", k256},
        SizeCase{"EmptyIdentificationTakesFirstFrom128K", {k64, k128, k256}, {}, kBig, "", k128},
        SizeCase{"EmptyIdentification64KOnlyAlone", {k64}, {}, kBig, "", k64},
        // The piece ends the source: its trailer is all zeros behind the end.
        SizeCase{"PieceEndsTheSource", {k128}, {}, 1000 + k128, "ILETNO", k128},
        // A marker running past the end reads partly as zeros and cannot match.
        SizeCase{"MarkerPastTheEnd", {}, {}, 1000 + k64 - 2, "ILETNO", std::nullopt}),
    [](const auto& tested) { return tested.param.name; });

TEST(ChoosePieceSize, AStartBeforeTheSourceSavesNothing) {
  Bytes bytes = samples::Filler(200000, 2);
  Put(bytes, static_cast<std::size_t>(k64 - 100 - 4 - 1), kFF);
  test::TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("s", bytes).string());
  EXPECT_EQ(ChoosePieceSize(source, kFF, -100, "LTR-BOOT"), std::nullopt);
}

TEST(StopBlock, IsAWordAtAFourthPositionOfTheText) {
  const auto is_stop = [](std::string_view head) {
    Bytes block(16384, 0x41);
    Put(block, 0, head);
    return IsStopBlock(block);
  };
  for (const auto word : {"*one", " two", " thr", "efou", "rfiv", "esix", " sev", "eeig"}) {
    EXPECT_TRUE(is_stop(word)) << word;
  }
  for (const auto word : {"one ", "four", "two ", "eigh", "*ONE", "\0\0\0\0"}) {
    EXPECT_FALSE(is_stop(std::string_view(word, 4))) << word;
  }
}

TEST(CredibleSize, IsAPowerOfTwoFrom64KTo2M) {
  for (std::int64_t groups = 1; groups <= 128; ++groups) {
    const bool expected =
        groups == 2 || groups == 4 || groups == 8 || groups == 16 || groups == 32 || groups == 64;
    EXPECT_EQ(IsCredibleSize(groups * kGroupSize), expected) << groups;
  }
}

TEST(AdvanceTargetName, CountsTheLastCharacterUpToNine) {
  FileName name{"FIRM.BIN", "firm.bin"};
  std::vector<std::string> seen;
  do {
    seen.push_back(name.typed);
  } while (AdvanceTargetName(name));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"firm.bin", "firm.bi1", "firm.bi2", "firm.bi3", "firm.bi4",
                                      "firm.bi5", "firm.bi6", "firm.bi7", "firm.bi8", "firm.bi9"}));
  FileName five{"X5", "x5"};
  int names = 1;
  while (AdvanceTargetName(five)) ++names;
  EXPECT_EQ(names, 5);
}

// A UTF-8 name stays UTF-8: its last code point is the character numbered; other names keep the
// byte rule.
TEST(AdvanceTargetName, NumbersTheLastCodePointOfAUtf8Name) {
  struct Case {
    std::string typed;
    std::string next;
  };
  const std::vector<Case> cases = {
      {"fw\xC3\xA9", "fw1"},          // é
      {"fw\xE2\x82\xAC", "fw1"},      // €
      {"fw\xF0\x9F\x92\xBE", "fw1"},  // a four-byte character
      {"\xC3\xA9", "1"},
      {"fw\xC3\xA9"
       "7",
       "fw\xC3\xA9"
       "8"},              // a digit behind it
      {"fw\xA9", "fw1"},  // not UTF-8: its last byte
      {"fw\xE9\xC3\xA9",
       "fw\xE9\xC3"
       "1"},  // not UTF-8 before the end: the byte rule throughout
      {"fw\xC0\xAF",
       "fw\xC0"
       "1"},  // an overlong form is no UTF-8
      {"fw\xED\xA0\x80",
       "fw\xED\xA0"
       "1"},  // nor a surrogate
  };
  for (const Case& c : cases) {
    FileName name{c.typed, c.typed};
    ASSERT_TRUE(AdvanceTargetName(name));
    EXPECT_EQ(name.typed, c.next) << ::testing::PrintToString(c.typed);
    EXPECT_EQ(name.shown, c.next);
  }
}

}  // namespace
}  // namespace romcarve

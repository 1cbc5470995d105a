#include "generic/generic_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "files/os.h"
#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve {
namespace {

using samples::Bytes;
using samples::Put;
using test::WithImage;

// The length is given explicitly because the second byte is zero and would end a plain C string
// after one character.
constexpr std::string_view kHeader = std::string_view("\x02\x00\x2E\x02", 4);

// The source is a function, so a case's bytes are built only when its test runs and not while the
// table is registered.
struct GenericCase {
  std::string name;
  std::function<Bytes()> source;
  std::optional<GenericImage> expected;
  // Counts accepted signatures, not images: a text that leads to no image still adds to it.
  std::int64_t hits;
};

// GoogleTest calls this to show the parameter; the name is enough to identify a case.
void PrintTo(const GenericCase& c, std::ostream* os) { *os << c.name; }

class GenericSearchTest : public ::testing::TestWithParam<GenericCase> {};

TEST_P(GenericSearchTest, FindsWhatTheWindowsShow) {
  const GenericCase& c = GetParam();
  test::TempDir dir;
  PosixOs os;
  const Bytes bytes = c.source();
  SourceFile source(os, dir.Write("src.exe", bytes).string());
  const auto length = static_cast<std::int64_t>(bytes.size());
  // The search takes the number of whole 20000-byte windows and the remainder R. A source of
  // 219999 bytes gives 10 and 19999.
  const GenericSearchResult result = FindGenericImage(source, length / 20000, length % 20000);
  // Must be an ASSERT: the lines below dereference the result whenever an image is expected.
  ASSERT_EQ(result.found.has_value(), c.expected.has_value());
  if (c.expected) {
    EXPECT_EQ(result.found->start, c.expected->start);
    EXPECT_EQ(result.found->size, c.expected->size);
    EXPECT_EQ(result.found->form, c.expected->form);
  }
  EXPECT_EQ(result.signature_hits, c.hits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenericSearchTest,
    ::testing::Values(
        GenericCase{"EachForm1", [] { return WithImage(500000, 300000, 131072, 1); },
                    GenericImage{300000 - 131072 + 1, 131072, 1}, 1},
        GenericCase{"EachForm2", [] { return WithImage(500000, 300000, 65536, 2); },
                    GenericImage{300000 - 65536 + 1, 65536, 2}, 1},
        GenericCase{"EachForm3", [] { return WithImage(500000, 300000, 262144, 3); },
                    GenericImage{300000 - 262144 + 1, 262144, 3}, 1},
        GenericCase{"LargeImage", [] { return WithImage(1200000, 1100000, 1 << 20, 1); },
                    GenericImage{1100000 - (1 << 20) + 1, 1 << 20, 1}, 1},
        GenericCase{"LargestImage", [] { return WithImage(2600000, 2500001, 1 << 21, 2); },
                    GenericImage{2500001 - (1 << 21) + 1, 1 << 21, 2}, 1},
        GenericCase{"ShorterThanOneWindow",
                    [] {
                      Bytes b = samples::Filler(19999, 1);
                      Put(b, 5000, "LITEONIT");
                      return b;
                    },
                    std::nullopt, 0},
        // Its last byte is the source's: the follow byte reads as 0x00 behind the end.
        GenericCase{"SignatureEndsTheSource", [] { return WithImage(400000, 400000, 131072, 1); },
                    GenericImage{400000 - 131072 + 1, 131072, 1}, 1},
        GenericCase{"ExactWindowMultiple", [] { return WithImage(400000, 200000, 65536, 1); },
                    GenericImage{200000 - 65536 + 1, 65536, 1}, 1},
        // The last four bytes are "OTIS": the four zeros lie behind the end.
        GenericCase{"OtisAtTheVeryEnd",
                    [] {
                      Bytes b = WithImage(300004, 300000, 65536, 2);
                      Put(b, 300000 - 8, "\x90\x91\x92\x93\x94\x95\x96\x97");
                      Put(b, 300000, "OTIS");
                      return b;
                    },
                    GenericImage{300000 - 65536 + 1, 65536, 3}, 1},
        // The first R bytes are never searched.
        GenericCase{"InsideTheRemainder",
                    [] {
                      Bytes b = samples::Filler(219999, 1);
                      Put(b, 19990, "LITEONIT");
                      return b;
                    },
                    std::nullopt, 0},
        GenericCase{"ImageAtTheFirstByte", [] { return WithImage(300000, 262144, 262144, 2); },
                    GenericImage{1, 262144, 2}, 1},
        // Doubled, it would start at the source's first byte, which no image does.
        GenericCase{"SizingStopsBeforeTheFirstByte",
                    [] {
                      Bytes b = WithImage(300000, 131071, 65536, 1);
                      Put(b, 0, kHeader);
                      return b;
                    },
                    GenericImage{131071 - 65536 + 1, 65536, 1}, 1},
        GenericCase{"SizingStopsAtTheFirstMissingHeader",
                    [] {
                      Bytes b = WithImage(600000, 500000, 65536, 1);
                      Put(b, 500000 - 262144, kHeader);
                      return b;
                    },
                    GenericImage{500000 - 65536 + 1, 65536, 1}, 1},
        // Only the first text of the first form present is examined.
        GenericCase{"RejectedFirstLiteonHidesTheRest",
                    [] {
                      Bytes b = WithImage(600000, 500000, 65536, 2);
                      Put(b, 500000 - 5000, "LITEONIT\x02");
                      return b;
                    },
                    std::nullopt, 0},
        GenericCase{"AcceptedFirstLiteonWithoutHeaderHidesTheRest",
                    [] {
                      Bytes b = WithImage(600000, 500000, 65536, 1);
                      Put(b, 500000 - 15000, "LITEONIT");
                      return b;
                    },
                    std::nullopt, 1},
        // Starting at the window's last possible position, it is accepted there without a follow
        // byte, and once more at the start of the next window.
        GenericCase{"TextAtTheWindowEdgeCountsTwice",
                    [] {
                      Bytes b = samples::Filler(200000, 5);
                      Put(b, 100000, "PORATION");
                      return b;
                    },
                    std::nullopt, 2},
        // Its follow byte is the window's last: 0x02 there rejects it, and the next window
        // starts behind its first byte.
        GenericCase{"FollowByteEndsTheWindow",
                    [] {
                      Bytes b = samples::Filler(200000, 5);
                      Put(b, 99999, "PORATION\x02");
                      return b;
                    },
                    std::nullopt, 0},
        // Ending exactly at the window's end, it has no follow byte there and is accepted; the
        // next window, which sees the 0x02 behind it, rejects it.
        GenericCase{"SignatureEndsTheWindow",
                    [] {
                      Bytes b = samples::Filler(200000, 5);
                      Put(b, 100000, "PORATION\x02");
                      return b;
                    },
                    std::nullopt, 1},
        // An image end at or before 65536 has no room for an image: the search goes on.
        GenericCase{"TextInTheFirst64KiBDoesNotStopTheSearch",
                    [] {
                      Bytes b = WithImage(500000, 400000, 65536, 1);
                      Put(b, 30000, "Copyright CORPORATION");
                      return b;
                    },
                    GenericImage{400000 - 65536 + 1, 65536, 1}, 2}),
    [](const auto& tested) { return tested.param.name; });

}  // namespace
}  // namespace romcarve

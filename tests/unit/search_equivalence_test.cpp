#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/os.h"
#include "generic/generic_search.h"
#include "samples/sample_builder.h"
#include "scan/scan_window.h"
#include "specific/specific_search.h"
#include "support/forwarding_os.h"
#include "support/harness.h"
#include "support/plain_sweep.h"

namespace romcarve {
namespace {

using samples::Bytes;

// Everything either pass reacts to, and near misses of it.
const std::vector<std::string_view> kTokens = {
    "LITEONIT",
    "PORATION",
    AsPattern("OTIS\0\0\0\0"),
    "OTIS",
    AsPattern("\x02"),
    AsPattern("\x02\x00\x2E\x02"),
    AsPattern("\x02\xEF\x97"),
    AsPattern("\x02\x00\x5B\xD9"),
    AsPattern("\x02\x42\x98\xC6"),
    AsPattern("\x00\x00\x05\xF4"),
    AsPattern("\x02\x41\xBC\xC6"),
    AsPattern("\x02\x4F\x55\x02"),
    "LITE-ON LTR-BOOT",
    AsPattern("\xFF\xFF\xFF\xFF"),
    AsPattern("\x00\x00\x00\x46"),
    AsPattern("\x00\x00\x00\x59"),
    "ILETNO",
    "LTR-BOOT",
    "ILETO",
    AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
    AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
    "BENQ CD-RW UPGRAD",
};

void PutIfFits(Bytes& bytes, std::int64_t at, std::string_view token) {
  if (at >= 0 && static_cast<std::size_t>(at) + token.size() <= bytes.size()) {
    samples::Put(bytes, static_cast<std::size_t>(at), token);
  }
}

// Filler with tokens where the windows of either pass meet, at both ends of the source and
// anywhere, now and then with images and pieces that the searches take.
Bytes Adversarial(std::mt19937& random, std::size_t length) {
  Bytes bytes = samples::Filler(length, static_cast<std::uint32_t>(random()));
  const auto size = static_cast<std::int64_t>(length);
  const std::int64_t remainder = size % 20000;
  const std::int64_t windows = size / 20000;
  const auto pick = [&](std::int64_t n) {
    return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
  };

  if (length > 300000 && random() % 3 == 0) {
    const Bytes image =
        samples::GenericImage(std::int64_t{65536} << pick(3), 1 + static_cast<int>(pick(2)));
    if (image.size() < length) {
      const std::int64_t at = pick(size - static_cast<std::int64_t>(image.size()));
      std::copy(image.begin(), image.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  for (int piece = static_cast<int>(pick(4)); piece > 0 && length > 200000; --piece) {
    const int row = 1 + static_cast<int>(pick(6));
    const Bytes part = samples::SpecificPiece(row, std::int64_t{65536} << pick(3),
                                              static_cast<std::uint32_t>(random()));
    if (part.size() + 20000 < length) {
      const std::int64_t at = pick(size - static_cast<std::int64_t>(part.size()) - 20000);
      std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      if (random() % 2 == 0) {
        PutIfFits(bytes, at + static_cast<std::int64_t>(part.size()) + pick(17000),
                  samples::Identification(row));
      }
    }
  }
  for (std::int64_t n = 20 + pick(80); n > 0; --n) {
    const std::string_view token = kTokens[static_cast<std::size_t>(
        pick(static_cast<std::int64_t>(kTokens.size()) - (random() % 8 == 0 ? 0 : 3)))];
    const auto length_of = static_cast<std::int64_t>(token.size());
    std::int64_t at = 0;
    switch (pick(6)) {
      case 0:  // where the end-aligned windows meet
        at = remainder + pick(windows + 1) * 20000 + pick(21) - 10;
        break;
      case 1:  // in the 38-byte overlaps from the first byte on
        at = pick(windows + 1) * 20000 + pick(81) - 40;
        break;
      case 2:  // at the end, 0x00 behind
        at = size - length_of + pick(4) - pick(40);
        break;
      case 3:  // where a start moves before the first byte
        at = pick(800);
        break;
      case 4:  // a start pattern and its end marker at a candidate size
        at = pick(std::max<std::int64_t>(size, 1));
        if (pick(2) == 0) {
          const int row = 1 + static_cast<int>(pick(5));
          PutIfFits(bytes, at, samples::StartPattern(row));
          PutIfFits(bytes, at + (std::int64_t{65536} << pick(6)) - 4, samples::EndMarker(row));
          continue;
        }
        break;
      default:
        at = pick(std::max<std::int64_t>(size, 1));
        break;
    }
    PutIfFits(bytes, at, token);
  }
  return bytes;
}

struct Saved {
  int row = 0;
  std::int64_t start = 0;
  std::int64_t size = 0;
  std::string name;
  bool operator==(const Saved&) const = default;
};

struct SpecificRun {
  SpecificScanResult result;
  std::vector<Saved> saved;
};

// A plan carried out: what it saves and how the pass ends.
SpecificRun CarryOut(const SpecificPlan& plan, const std::string& target) {
  SpecificRun run;
  EventSink quiet;
  run.result =
      ScanSpecificTypes(quiet, "SRC.EXE", FileName{target, target}, plan, [&](const Piece& piece) {
        run.saved.push_back({piece.row, piece.start, piece.size, piece.name.shown});
      });
  return run;
}

SpecificPlan PlainPlan(SourceFile& source) {
  SpecificPlanner planner(source);
  WindowPass* const passes[] = {&planner};
  test::RunPassesPlainly(source, passes);
  return std::move(planner).TakePlan();
}

void ExpectSamePlan(const SpecificPlan& fast, const SpecificPlan& plain,
                    const std::string& target) {
  EXPECT_EQ(static_cast<bool>(fast.failure), static_cast<bool>(plain.failure));
  const SpecificRun fast_run = CarryOut(fast, target);
  const SpecificRun plain_run = CarryOut(plain, target);
  EXPECT_EQ(fast_run.saved, plain_run.saved);
  EXPECT_EQ(fast_run.result.end, plain_run.result.end);
  EXPECT_EQ(fast_run.result.benq_header, plain_run.result.benq_header);
  EXPECT_EQ(fast_run.result.benq_name.shown, plain_run.result.benq_name.shown);
}

// The plain sweep, window by window, is the reference: the fast one decides the same on every
// source, also when both passes share one read.
TEST(SearchEquivalence, FastSearchesDecideAsThePlainOnes) {
  std::mt19937 random(11);
  const std::vector<std::string> targets = {"FIRM.BIN", "FIRM.BI7", "FW9"};
  test::TempDir dir;
  PosixOs os;
  test::ReadingOs reading;
  for (int round = 0; round < 80; ++round) {
    const std::size_t length = round < 10 ? random() % 60000 : random() % 3000000;
    const Bytes bytes = Adversarial(random, length);
    const std::string path = dir.Write("src" + std::to_string(round) + ".exe", bytes).string();
    const std::string& target = targets[static_cast<std::size_t>(round) % targets.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(length) + " bytes");
    const auto size = static_cast<std::int64_t>(length);

    SourceFile plain_source(os, path);
    GenericPass plain(plain_source, size / 20000, size % 20000);
    WindowPass* const plain_passes[] = {&plain};
    test::RunPassesPlainly(plain_source, plain_passes);
    const SpecificPlan plain_plan = PlainPlan(plain_source);

    // The fast sweep over the mapped source, and over the source read where nothing is mapped.
    for (Os* fast_os : std::initializer_list<Os*>{&os, &reading}) {
      SCOPED_TRACE(fast_os == &os ? "mapped" : "read");
      SourceFile source(*fast_os, path);
      GenericPass fast(source, size / 20000, size % 20000);
      SpecificPlanner planner(source);
      WindowPass* const passes[] = {&fast, &planner};
      RunPasses(source, passes);
      ASSERT_EQ(fast.result().found.has_value(), plain.result().found.has_value());
      if (plain.result().found) {
        EXPECT_EQ(fast.result().found->start, plain.result().found->start);
        EXPECT_EQ(fast.result().found->size, plain.result().found->size);
        EXPECT_EQ(fast.result().found->form, plain.result().found->form);
      } else {
        // Worked out on the generic pass's read.
        ExpectSamePlan(std::move(planner).TakePlan(), plain_plan, target);
      }
      EXPECT_EQ(fast.result().signature_hits, plain.result().signature_hits);

      SourceFile alone(*fast_os, path);
      ExpectSamePlan(PlanSpecificTypes(alone), plain_plan, target);
    }
  }
}

Bytes Placed(std::size_t length, const std::vector<std::pair<std::size_t, Bytes>>& parts) {
  Bytes bytes = samples::Filler(length, 9);
  for (const auto& [at, part] : parts)
    std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

Bytes Text(std::string_view text) { return {text.begin(), text.end()}; }

// Sources made for the second pass's edge cases, where only some sources of the random ones
// would go.
std::vector<std::pair<std::string, Bytes>> Crafted() {
  Bytes boot = samples::SpecificPiece(6, 131072);
  samples::Put(boot, 0, samples::StartPattern(3));
  std::vector<std::pair<std::size_t, Bytes>> many;
  for (std::size_t i = 0; i < 12; ++i)
    many.emplace_back(i * 70000, samples::SpecificPiece(1, 65536));
  return {
      // The piece ends 20010 bytes behind the start of window 4, which is searched and holds
      // the start of another.
      {"SkipTestBoundary", Placed(200000, {{14473, samples::SpecificPiece(1, 65536)},
                                           {70000, Text(samples::StartPattern(2))},
                                           {70000 + 65536 - 4, Text(samples::EndMarker(2))}})},
      // Rows 3 and 6 find one boot piece in one window.
      {"OnePieceTwoRows", Placed(300000, {{5000, boot}})},
      // Found in the overlap again after a later row saved nothing.
      {"FoundAgainInTheOverlap", Placed(200000, {{20010, samples::SpecificPiece(1, 65536)},
                                                 {20020, Text(samples::StartPattern(4))}})},
      {"ApiHeaderBeforeBenqHeader", Placed(100000, {{30000, Text(samples::GroupHeader(true))},
                                                    {35000, Text(samples::GroupHeader(false))}})},
      {"MorePiecesThanNames", Placed(900000, many)},
      // End markers that the sweep compares as it passes: one across the edge of two mapped
      // pieces, one that is the source's last four bytes, one that runs past its end.
      {"EndMarkerAcrossAPieceEdge",
       Placed(2400000, {{2097152 - 65536 + 2, Text(samples::StartPattern(1))},
                        {2097152 - 2, Text(samples::EndMarker(1))}})},
      {"EndMarkerAtTheEnd", Placed(300000, {{300000 - 131072, Text(samples::StartPattern(2))},
                                            {300000 - 4, Text(samples::EndMarker(2))}})},
      {"EndMarkerPastTheEnd",
       Placed(300000, {{300000 - 65536 + 2, Text(samples::StartPattern(4))},
                       {300000 - 2, Text(samples::EndMarker(4).substr(0, 2))}})},
  };
}

TEST(SearchEquivalence, CraftedSourcesToo) {
  test::TempDir dir;
  PosixOs os;
  test::ReadingOs reading;
  for (const auto& [name, bytes] : Crafted()) {
    const std::string path = dir.Write(name, bytes).string();
    for (const std::string target : {"FIRM.BIN", "FIRM.BI7", "FW9"}) {
      SCOPED_TRACE(name + " to " + target);
      SourceFile plain(os, path);
      SourceFile mapped(os, path);
      SourceFile read(reading, path);
      const SpecificPlan plain_plan = PlainPlan(plain);
      ExpectSamePlan(PlanSpecificTypes(mapped), plain_plan, target);
      ExpectSamePlan(PlanSpecificTypes(read), plain_plan, target);
    }
  }
}

// A plan is worked out from its own source's bytes, also when two sources are open at once.
TEST(SearchEquivalence, APlanServesOnlyItsOwnSource) {
  test::TempDir dir;
  PosixOs os;
  const Bytes with_piece = samples::Concat(
      {samples::Filler(30000, 1), samples::SpecificPiece(1, 65536), samples::Filler(30000, 2)});
  SourceFile first(os, dir.Write("a.exe", samples::Filler(100000, 3)).string());
  SourceFile second(os, dir.Write("b.exe", with_piece).string());
  const SpecificPlan empty = PlanSpecificTypes(first);
  const SpecificPlan one = PlanSpecificTypes(second);
  EXPECT_TRUE(CarryOut(empty, "FIRM.BIN").saved.empty());
  const SpecificRun run = CarryOut(one, "FIRM.BIN");
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0], (Saved{1, 30001, 65536, "FIRM.BIN"}));
}

}  // namespace
}  // namespace romcarve

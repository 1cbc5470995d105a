#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/error.h"
#include "files/os.h"
#include "files/source_file.h"
#include "scan/read_ahead.h"
#include "scan/scan_window.h"
#include "support/forwarding_os.h"
#include "support/harness.h"
#include "support/shrinking_os.h"

namespace romcarve {
namespace {

using test::Bytes;

constexpr std::int64_t kBlock = static_cast<std::int64_t>(ReadAhead::kBlock);

// Short patterns over a small alphabet occur everywhere, long ones only where they are put.
const std::vector<std::string_view> kPatterns = {
    "AB",
    "ABA",
    std::string_view("\0\0\x02", 3),
    std::string_view("OTIS\0\0\0\0", 8),
    "LITEONIT",
    std::string_view("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0", 30)};

std::uint32_t Word(std::string_view four) {
  std::uint32_t word = 0;
  std::memcpy(&word, four.data(), sizeof word);
  return word;
}

// Words at distances from "ABA", which stands everywhere, and from "LITEONIT": inside the
// occurrence, before it, across a read's block and a mapped piece, and far behind.
std::vector<std::vector<WordProbe>> Probes() {
  std::vector<std::vector<WordProbe>> probes(kPatterns.size());
  probes[1] = {{0, Word("ABAB")},     {-3, Word("BABA")},
               {5, Word("AAAA")},     {kBlock - 1, Word("ABAB")},
               {70001, Word("BBBB")}, {std::int64_t{2} << 20, Word("ABAA")}};
  probes[4] = {{0, Word("LITE")},
               {4, Word("ONIT")},
               {-1, Word("ALIT")},
               {static_cast<std::int64_t>(ReadAhead::kPiece) - 6, Word("ABAB")}};
  return probes;
}

class Recorder final : public WindowPass {
 public:
  Recorder(WindowLayout layout, std::int64_t look_ahead, const SourceFile& source,
           std::int64_t stop_at = 0, PassStep stop = PassStep::kDone)
      : WindowPass(layout, kPatterns, look_ahead, Probes()),
        source_(source),
        stop_at_(stop_at),
        stop_(stop) {}

  PassStep Decide(const WindowFinds& finds) override {
    EXPECT_EQ(finds.index, static_cast<std::int64_t>(first.size()) + 1);
    EXPECT_EQ(finds.base, layout().first - 1 + (finds.index - 1) * layout().step);
    first.emplace_back(finds.first.begin(), finds.first.end());
    probed.emplace_back(finds.probed.begin(), finds.probed.end());
    failed.push_back(static_cast<bool>(finds.failure));
    if (finds.failure && !failure) failure = finds.failure;
    if (!finds.failure) {
      // What the decision may read is in memory by now.
      const std::int64_t reach =
          std::min(layout().size + look_ahead(), source_.FileLength() - finds.base);
      std::vector<std::uint8_t> probe(static_cast<std::size_t>(std::max<std::int64_t>(reach, 0)));
      try {
        EXPECT_TRUE(source_.CopyIfHeld(finds.base + 1, probe)) << "window " << finds.index;
      } catch (const RunError&) {
        // Bytes held from a file that has since lost some: a read of them says so.
        probe_failed = true;
      }
    }
    return finds.index == stop_at_ ? stop_ : PassStep::kGoOn;
  }

  std::vector<std::vector<std::int64_t>> first;
  std::vector<std::vector<ProbeFinds>> probed;
  std::vector<bool> failed;
  std::exception_ptr failure;
  bool probe_failed = false;

 private:
  const SourceFile& source_;
  std::int64_t stop_at_;
  PassStep stop_;
};

// What a window-by-window search finds: read the window, 0x00 behind the end, search it.
std::vector<std::int64_t> PlainFinds(const Bytes& file, const WindowLayout& layout,
                                     std::int64_t index) {
  std::vector<std::uint8_t> window(static_cast<std::size_t>(layout.size));
  const std::int64_t base = layout.first - 1 + (index - 1) * layout.step;
  for (std::size_t k = 0; k < window.size(); ++k) {
    const auto at = static_cast<std::size_t>(base) + k;
    window[k] = at < file.size() ? file[at] : 0;
  }
  std::vector<std::int64_t> found;
  for (const auto pattern : kPatterns) found.push_back(FindFirst(window, pattern));
  return found;
}

// A probe compared is compared right; and those whose word lies in the file and within what the
// decision may read are compared, up to a few that the copy across the ring's seam passes over,
// or the sweep spares the decisions nothing. Also for the windows at the end, whose decisions
// wait for the sweep to pass what they may read.
void ExpectProbesRight(const Bytes& file, const Recorder& pass, std::size_t window,
                       std::int64_t& probes_due, std::int64_t& probes_known) {
  const std::int64_t base =
      pass.layout().first - 1 + static_cast<std::int64_t>(window) * pass.layout().step;
  const std::int64_t reach = base + pass.layout().size + pass.look_ahead();
  const auto size = static_cast<std::int64_t>(file.size());
  for (std::size_t j = 0; j < pass.probes().size(); ++j) {
    if (pass.first[window][j] == 0) continue;
    const std::int64_t start = base + pass.first[window][j] - 1;
    const ProbeFinds found = pass.probed[window][j];
    for (std::size_t k = 0; k < pass.probes()[j].size(); ++k) {
      const WordProbe& probe = pass.probes()[j][k];
      const std::int64_t at = start + probe.distance;
      const bool inside = at >= 0 && at + 4 <= size;
      const bool known = (found.known >> k & 1) != 0;
      if (inside && at + 4 <= reach) {
        ++probes_due;
        probes_known += known ? 1 : 0;
      }
      if (!known) continue;
      ASSERT_TRUE(inside) << "window " << window + 1 << " pattern " << j << " probe " << k;
      std::uint32_t word = 0;
      std::memcpy(&word, file.data() + at, sizeof word);
      ASSERT_EQ((found.matched >> k & 1) != 0, word == probe.word)
          << "window " << window + 1 << " pattern " << j << " probe " << k;
    }
  }
}

void ExpectPlainFinds(const Bytes& file, const Recorder& pass, std::size_t windows) {
  ASSERT_EQ(pass.first.size(), windows);
  ASSERT_FALSE(pass.probe_failed);
  std::int64_t probes_due = 0;
  std::int64_t probes_known = 0;
  for (std::size_t i = 0; i < windows; ++i) {
    ASSERT_FALSE(pass.failed[i]) << "window " << i + 1;
    ASSERT_EQ(pass.first[i], PlainFinds(file, pass.layout(), static_cast<std::int64_t>(i) + 1))
        << "window " << i + 1;
    ExpectProbesRight(file, pass, i, probes_due, probes_known);
  }
  EXPECT_GE(probes_known * 100, probes_due * 99) << probes_known << " of " << probes_due;
}

// Random bytes of the patterns' alphabet, with the long patterns put across window edges.
Bytes Content(std::size_t size, const std::vector<WindowLayout>& layouts, std::uint32_t seed) {
  static const std::string alphabet("AB\0\x02OTISLNE", 11);
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
  const auto put = [&](std::int64_t at, std::string_view pattern) {
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      const auto pos = static_cast<std::size_t>(at) + k;
      if (at >= 0 && pos < bytes.size()) bytes[pos] = static_cast<std::uint8_t>(pattern[k]);
    }
  };
  // Up to the last byte of a read: the 0x00 of a pattern must not match the bytes still to come.
  for (std::int64_t edge = kBlock; edge < static_cast<std::int64_t>(size); edge += kBlock) {
    switch (edge / kBlock % 3) {
      case 1:
        put(edge - 4, "OTISA");
        break;
      case 2:
        put(edge - 26, AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0A"));
        break;
      default:
        put(edge - 3, "LITEONIT");  // and one that does run on into the next read
        break;
    }
  }
  for (const auto& layout : layouts) {
    for (std::int64_t i = 1; i <= layout.count; ++i) {
      const std::int64_t edge = layout.first - 1 + (i - 1) * layout.step + layout.size;
      const auto pattern = kPatterns[3 + random() % 3];
      put(edge - static_cast<std::int64_t>(random() % 40), pattern);
    }
  }
  return bytes;
}

struct SweepCase {
  std::string name;
  std::size_t size;
  bool odd_layout;          // a pass of tiny, heavily overlapping windows
  std::int64_t look_ahead;  // of the second pass
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class WindowSweep : public ::testing::TestWithParam<SweepCase> {};

// Two passes with differently placed windows share one read and see what a plain search of
// each window sees: across the buffer's blocks and its seam, at the end of the source, and for
// patterns running into the 0x00 bytes behind it.
TEST_P(WindowSweep, SeesWhatAPlainSearchOfEachWindowSees) {
  const SweepCase& c = GetParam();
  const auto length = static_cast<std::int64_t>(c.size);
  const WindowLayout end_aligned{length % 20000 + 1, 20000, 20008, length / 20000};
  const WindowLayout second = c.odd_layout ? WindowLayout{3, 7, 12, (length - 2) / 7}
                                           : WindowLayout{1, 20000, 20038, length / 20000};
  const Bytes file = Content(c.size, {end_aligned, second}, static_cast<std::uint32_t>(c.size));
  test::TempDir dir;
  const std::string path = dir.Write("src.exe", file).string();
  PosixOs mapping;
  test::ReadingOs reading;
  for (Os* os : std::initializer_list<Os*>{&mapping, &reading}) {
    SCOPED_TRACE(os == &mapping ? "mapped" : "read");
    SourceFile source(*os, path);
    Recorder first(end_aligned, 0, source);
    Recorder other(second, c.look_ahead, source);
    WindowPass* const passes[] = {&first, &other};
    RunPasses(source, passes);
    ExpectPlainFinds(file, first,
                     static_cast<std::size_t>(std::max<std::int64_t>(end_aligned.count, 0)));
    ExpectPlainFinds(file, other,
                     static_cast<std::size_t>(std::max<std::int64_t>(second.count, 0)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowSweep,
    ::testing::Values(
        SweepCase{"Empty", 0, false, 0}, SweepCase{"ShorterThanAWindow", 19999, false, 0},
        SweepCase{"OneWindow", 20000, false, 0},
        SweepCase{"OneWindowAndTheOverlap", 20038, false, 0},
        SweepCase{"OneBlockLessOne", static_cast<std::size_t>(kBlock) - 1, false, 0},
        SweepCase{"OneBlock", static_cast<std::size_t>(kBlock), false, 0},
        SweepCase{"TwoBlocksAndABit", static_cast<std::size_t>(2 * kBlock) + 29, false, 70000},
        SweepCase{"RingWrapsManyTimes", 1500000, false, 0},
        SweepCase{"TinyWindows", 300000, true, 0},
        SweepCase{"LookAheadBeyondTheEnd", 2700000, false, (std::int64_t{1} << 21) + 18000},
        SweepCase{"ThreePiecesAndABit", 3 * ReadAhead::kPiece + 77, false,
                  (std::int64_t{1} << 21) + 18000}),
    [](const ::testing::TestParamInfo<SweepCase>& param) { return param.param.name; });

TEST(WindowSweep, StopsAPassOrAllOfThem) {
  const Bytes file = Content(400000, {}, 3);
  test::TempDir dir;
  PosixOs os;
  SourceFile source(os, dir.Write("src.exe", file).string());
  const WindowLayout layout{1, 20000, 20038, 20};

  Recorder done(layout, 0, source, 3, PassStep::kDone);
  Recorder rest(layout, 0, source);
  WindowPass* const both[] = {&done, &rest};
  RunPasses(source, both);
  EXPECT_EQ(done.first.size(), 3u);
  ExpectPlainFinds(file, rest, 20);

  Recorder stop(layout, 0, source, 3, PassStep::kStopAll);
  Recorder cut(layout, 0, source);
  WindowPass* const stopped[] = {&stop, &cut};
  RunPasses(source, stopped);
  EXPECT_EQ(stop.first.size(), 3u);
  EXPECT_LE(cut.first.size(), 20u - 1) << "a pass went on after all were stopped";
}

// The real host, mapping nothing, and no read gets past a bad byte.
class BadByteOs final : public test::ReadingOs {
 public:
  explicit BadByteOs(std::int64_t bad) : bad_(bad) {}
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override {
    if (offset <= bad_ && bad_ < offset + static_cast<std::int64_t>(size)) {
      errno = EIO;
      return -1;
    }
    return ForwardingOs::Pread(fd, data, size, offset);
  }

 private:
  std::int64_t bad_;
};

// No read is retried: the windows that need bytes of the failed block report its failure, the
// ones before it their finds.
TEST(WindowSweep, AFailedReadFailsTheWindowsThatNeedIt) {
  const Bytes file = Content(static_cast<std::size_t>(40 * kBlock), {}, 4);
  test::TempDir dir;
  const auto path = dir.Write("src.exe", file).string();
  const std::int64_t bad = 30 * kBlock + 5000;
  BadByteOs os(bad);
  SourceFile source(os, path);
  const WindowLayout layout{1, 20000, 20038, 40 * kBlock / 20000};
  Recorder pass(layout, 0, source);
  WindowPass* const passes[] = {&pass};
  RunPasses(source, passes);
  ASSERT_EQ(pass.first.size(), static_cast<std::size_t>(layout.count));
  for (std::int64_t i = 1; i <= layout.count; ++i) {
    const bool needs_failed_block = (i - 1) * 20000 + 20038 > 30 * kBlock;
    ASSERT_EQ(pass.failed[static_cast<std::size_t>(i - 1)], needs_failed_block) << "window " << i;
    if (!needs_failed_block) {
      ASSERT_EQ(pass.first[static_cast<std::size_t>(i - 1)], PlainFinds(file, layout, i));
    }
  }
  try {
    std::rethrow_exception(pass.failure);
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), ErrorFromErrno(EIO, path).number());
  }
}

// Read, windows behind the end of a file that shrank after it was opened see 0x00, as a plain
// read of them would.
TEST(WindowSweep, AFileThatShrankReadsAsZerosBehindItsNewEnd) {
  Bytes file = Content(400000, {}, 6);
  test::TempDir dir;
  const auto path = dir.Write("src.exe", file);
  test::ReadingOs os;
  SourceFile source(os, path.string());
  std::filesystem::resize_file(path, 150000);
  file.resize(150000);
  const WindowLayout layout{1, 20000, 20038, 20};
  Recorder pass(layout, 0, source);
  WindowPass* const passes[] = {&pass};
  RunPasses(source, passes);
  ASSERT_EQ(pass.first.size(), 20u);
  for (std::int64_t i = 1; i <= 20; ++i) {
    EXPECT_EQ(pass.first[static_cast<std::size_t>(i - 1)], PlainFinds(file, layout, i)) << i;
  }
}

struct Shrunk {
  std::vector<std::vector<std::int64_t>> first;
  std::vector<bool> failed;
  std::exception_ptr failure;
};

// One pass over a file that is cut to `length` bytes right after its `nth` mapping.
Shrunk SweepShrinking(const std::string& path, int nth, std::int64_t length) {
  test::ShrinkingOs os(path, nth, length);
  SourceFile source(os, path);
  const WindowLayout layout{1, 20000, 20038, source.FileLength() / 20000};
  Recorder pass(layout, 0, source);
  WindowPass* const passes[] = {&pass};
  RunPasses(source, passes);
  EXPECT_TRUE(os.shrunk());
  return {pass.first, pass.failed, pass.failure};
}

// Mapped, a file cut short under the mapping raises no SIGBUS: the windows that need bytes it
// lost fail with a reason that says so, and those before see what a plain search of the shorter
// file sees.
TEST(WindowSweep, AFileCutShortWhileMappedFailsTheWindowsThatNeedTheLostBytes) {
  const std::int64_t piece = static_cast<std::int64_t>(ReadAhead::kPiece);
  const Bytes file = Content(static_cast<std::size_t>(3 * piece + 5000), {}, 12);
  test::TempDir dir;
  const WindowLayout layout{1, 20000, 20038, (3 * piece + 5000) / 20000};
  // Within the first piece, and within the second, cut once it is mapped.
  for (const auto& [nth, length] : {std::pair{1, std::int64_t{300001}}, {2, piece + 400003}}) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " at mapping " + std::to_string(nth));
    const std::string path = dir.Write("src.exe", file).string();
    const Shrunk run = SweepShrinking(path, nth, length);
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(run.first.size(), static_cast<std::size_t>(layout.count));
    std::size_t failed = 0;
    for (std::int64_t i = 1; i <= layout.count; ++i) {
      const auto at = static_cast<std::size_t>(i - 1);
      if (run.failed[at]) {
        ++failed;
        // Once one fails, so does every later one; a window of bytes still there fails only in
        // the step of the sweep that met the cut.
        EXPECT_GT((i - 1) * 20000 + 20038 + kBlock, length) << "window " << i;
        continue;
      }
      EXPECT_EQ(failed, 0u) << "window " << i << " after a failed one";
      EXPECT_EQ(run.first[at], PlainFinds(cut, layout, i)) << "window " << i;
    }
    EXPECT_GT(failed, 0u);
    try {
      std::rethrow_exception(run.failure);
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), ErrorNumber::kDeviceError);
      EXPECT_EQ(error.reason(), "the source changed while it was read");
    }
  }
}

// Each thread has its own guard: a sweep whose file is cut short fails alone, while another
// thread sweeps an intact file to its end.
TEST(WindowSweep, ThreadsSweepingAtOnceFailOnlyForTheFileThatWasCut) {
  const std::int64_t piece = static_cast<std::int64_t>(ReadAhead::kPiece);
  const Bytes file = Content(static_cast<std::size_t>(2 * piece + 5000), {}, 13);
  test::TempDir dir;
  const std::string intact = dir.Write("intact.exe", file).string();
  const WindowLayout layout{1, 20000, 20038, (2 * piece + 5000) / 20000};
  for (int round = 0; round < 8; ++round) {
    const std::string cut = dir.Write("cut.exe", file).string();
    std::vector<bool> intact_failed;
    std::vector<std::vector<std::int64_t>> intact_first;
    std::thread other([&] {
      PosixOs os;
      SourceFile source(os, intact);
      Recorder pass(layout, 0, source);
      WindowPass* const passes[] = {&pass};
      RunPasses(source, passes);
      intact_failed = pass.failed;
      intact_first = pass.first;
    });
    const Shrunk shrunk = SweepShrinking(cut, 1, 100000);
    other.join();
    EXPECT_TRUE(shrunk.failure);
    ASSERT_EQ(intact_first.size(), static_cast<std::size_t>(layout.count));
    for (std::int64_t i = 1; i <= layout.count; ++i) {
      const auto at = static_cast<std::size_t>(i - 1);
      ASSERT_FALSE(intact_failed[at]) << "window " << i;
      ASSERT_EQ(intact_first[at], PlainFinds(file, layout, i)) << "window " << i;
    }
  }
}

// Reads served from the read-ahead ring are the reads the file gives, LastPosition included.
TEST(ReadAhead, ServesReadsAsTheFileWould) {
  Bytes file(3 * static_cast<std::size_t>(kBlock) + 1234);
  std::mt19937 random(8);
  for (auto& byte : file) byte = static_cast<std::uint8_t>(random());
  test::TempDir dir;
  const auto path = dir.Write("src.exe", file).string();
  PosixOs mapping;
  test::ReadingOs reading;
  for (Os* os : std::initializer_list<Os*>{&mapping, &reading}) {
    SCOPED_TRACE(os == &mapping ? "mapped" : "read");
    SourceFile ahead(*os, path);
    SourceFile plain(*os, path);
    ReadAhead ring(ahead, static_cast<std::size_t>(kBlock));
    while (ring.ReadNext()) {
    }
    ASSERT_TRUE(ring.Complete());
    for (int round = 0; round < 1000; ++round) {
      const auto position = static_cast<std::int64_t>(1 + random() % (file.size() + 300));
      Bytes got(random() % 40000);
      Bytes want(got.size(), 0xAA);
      ahead.ReadAt(position, got);
      plain.ReadAt(position, want);
      ASSERT_EQ(got, want) << position << " " << got.size();
      ASSERT_EQ(ahead.LastPosition(), plain.LastPosition()) << position << " " << got.size();
      Bytes peeked(got.size());
      ahead.SeekTo(7);
      ahead.Peek(position, peeked);
      ASSERT_EQ(peeked, want);
      ASSERT_EQ(ahead.LastPosition(), 6);
      // Words at once, up to and behind the end: held when each of them is.
      std::array<std::int64_t, 6> at{};
      bool each_held = true;
      for (auto& word_position : at) {
        word_position = static_cast<std::int64_t>(1 + random() % (file.size() + 8));
        std::array<std::uint8_t, 4> word{};
        each_held = each_held && ahead.CopyIfHeld(word_position, word).has_value();
      }
      std::array<std::uint32_t, 6> words{};
      ASSERT_EQ(ahead.CopyWordsIfHeld(at, words), each_held);
      for (std::size_t i = 0; each_held && i < at.size(); ++i) {
        std::array<std::uint8_t, 4> word{};
        plain.Peek(at[i], word);
        ASSERT_EQ(std::memcmp(&words[i], word.data(), word.size()), 0) << at[i];
      }
    }
  }
}

// The ring's slot of an offset past 2^32 is taken from all of its bits: with a capacity that is
// no power of two, a 32-bit slot would put the bytes behind the mark over those before it; and
// mapped pieces past the mark are where their offsets say, in a 32-bit address space too. Slow:
// reads or maps 4 GiB of holes. Leave it out with --gtest_filter=-ReadAheadSlow.*
TEST(ReadAheadSlow, HoldsTheBytesAcrossThe4GiBMark) {
  constexpr std::int64_t kMark = std::int64_t{1} << 32;
  constexpr std::int64_t kLength = kMark + 4 * kBlock;
  Bytes bytes(4 * static_cast<std::size_t>(kBlock));
  std::mt19937 random(9);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  test::TempDir dir;
  const auto path = (dir.path() / "src.exe").string();
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kLength), 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), kMark - 2 * kBlock),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  PosixOs mapping;
  test::ReadingOs reading;
  for (Os* os : std::initializer_list<Os*>{&mapping, &reading}) {
    SCOPED_TRACE(os == &mapping ? "mapped" : "read");
    SourceFile source(*os, path);
    // Read: three blocks, the two kept and the one being read. Mapped: the piece behind the mark
    // (the rest of the file), and the two blocks kept before it.
    ReadAhead ring(source, 2 * static_cast<std::size_t>(kBlock));
    while (ring.End() < kMark + kBlock && ring.ReadNext()) {
    }
    ASSERT_EQ(ring.End(), os == &mapping ? kLength : kMark + kBlock);
    Bytes held(3 * static_cast<std::size_t>(kBlock));
    ASSERT_TRUE(source.CopyIfHeld(kMark - 2 * kBlock + 1, held));
    EXPECT_TRUE(std::equal(held.begin(), held.end(), bytes.begin()));
  }
}

}  // namespace
}  // namespace romcarve

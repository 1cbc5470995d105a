// One extraction of a source held in memory: the generic, specific-type and BENQ-style searches
// with every image checked as it is written, no command line, no file system, no console.
//
// The source is the fuzz input with one escape, so that small inputs make sources as large as
// images: "\xA5\x5A", a 16-bit little-endian count c and a byte b stand for 8 * c copies of b.
// Sources are cut at kMostSource bytes.
//
// After every search it checks what holds of any source: each image is an exact copy of the
// source bytes it was taken from and lies within the source (a chain's blocks may run into the
// zeros behind its end), each has the size, the markers and the name the rules give it, and the
// run decides as the plain window-by-window sweep does.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/command_line.h"
#include "files/image_sink.h"
#include "files/source_file.h"
#include "generic/generic_search.h"
#include "report/events.h"
#include "run/run.h"
#include "scan/scan_window.h"
#include "specific/benq_extraction.h"
#include "specific/piece_saver.h"
#include "specific/specific_search.h"
#include "support/plain_sweep.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Room for a piece or a generic image of 2^20 bytes; larger sources only slow the fuzzer down.
constexpr std::size_t kMostSource = (std::size_t{1} << 20) + 65536;
constexpr std::string_view kTarget = "FW.BIN";

template <std::size_t N>
constexpr std::string_view Raw(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

constexpr std::string_view kBankHeaders[] = {
    Raw("\x02\x00\x2E\x02"), Raw("\x02\xEF\x97"),     Raw("\x02\x06\x7B\x02"),
    Raw("\x02\x06\x1C\x02"), Raw("\x02\x60\x00\x02"), Raw("\x02\x05\x3E\x02"),
};

struct PieceType {
  std::string_view start;
  std::size_t start_offset;
  std::string_view end;
};

constexpr PieceType kPieceTypes[] = {
    {Raw("\x02\x00\x5B\xD9"), 0, Raw("\x00\x00\x00\x46")},
    {Raw("\x02\x42\x98\xC6"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x00\x00\x05\xF4"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x02\x41\xBC\xC6"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x02\x4F\x55\x02"), 0, Raw("\x00\x00\x00\x59")},
    {Raw("LITE-ON LTR-BOOT"), 674, Raw("\xFF\xFF\xFF\xFF")},
};

constexpr std::string_view kStopWords[] = {"*one", " two", " thr", "efou",
                                           "rfiv", "esix", " sev", "eeig"};

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "broken: %s\n", what.c_str());
  std::abort();
}

void Require(bool condition, const std::string& what) {
  if (!condition) Broken(what);
}

void Decode(std::span<const std::uint8_t> data, Bytes& source) {
  source.clear();
  std::size_t at = 0;
  while (at < data.size() && source.size() < kMostSource) {
    if (at + 5 <= data.size() && data[at] == 0xA5 && data[at + 1] == 0x5A) {
      const std::size_t count = 8 * (data[at + 2] | std::size_t{data[at + 3]} << 8);
      source.insert(source.end(), std::min(count, kMostSource - source.size()), data[at + 4]);
      at += 5;
    } else {
      source.push_back(data[at++]);
    }
  }
}

bool HasAt(std::span<const std::uint8_t> bytes, std::int64_t offset, std::string_view pattern) {
  return offset >= 0 && static_cast<std::size_t>(offset) + pattern.size() <= bytes.size() &&
         std::memcmp(bytes.data() + offset, pattern.data(), pattern.size()) == 0;
}

// The same where the source ends inside the pattern and reads give 0x00 behind its end.
bool HasAtOrBehind(std::span<const std::uint8_t> bytes, std::int64_t offset,
                   std::string_view pattern) {
  if (offset < 0) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::size_t at = static_cast<std::size_t>(offset) + i;
    if ((at < bytes.size() ? bytes[at] : 0) != static_cast<std::uint8_t>(pattern[i])) return false;
  }
  return true;
}

bool IsPowerOfTwo(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

// A host that holds one file, the source, under any name: the run's sweep maps it, as a real
// host does, and the plain sweep reads it.
class SourceOs final : public romcarve::Os {
 public:
  explicit SourceOs(std::span<const std::uint8_t> source) : source_(source) {}
  [[nodiscard]] int open() const noexcept { return open_; }

  int Open(const std::string&, int, mode_t) override {
    ++open_;
    return 3 + open_;
  }
  int Close(int) override {
    --open_;
    return 0;
  }
  int Fstat(int, struct stat& info) override {
    info = {};
    info.st_mode = S_IFREG | 0644;
    info.st_size = static_cast<off_t>(source_.size());
    info.st_dev = 1;
    info.st_ino = 1;
    info.st_nlink = 1;
    return 0;
  }
  int Stat(const std::string&, struct stat& info) override { return Fstat(0, info); }
  int Lstat(const std::string&, struct stat& info) override { return Fstat(0, info); }
  std::int64_t Pread(int, void* data, std::size_t size, std::int64_t offset) override {
    if (offset < 0) return Refuse(EINVAL);
    const std::size_t at = std::min(source_.size(), static_cast<std::size_t>(offset));
    const std::size_t n = std::min(size, source_.size() - at);
    std::memcpy(data, source_.data() + at, n);
    return static_cast<std::int64_t>(n);
  }
  const void* MapRead(int, std::int64_t offset, std::size_t size) override {
    Require(offset >= 0 && offset % static_cast<std::int64_t>(romcarve::kMapAlignment) == 0 &&
                static_cast<std::size_t>(offset) + size <= source_.size(),
            "a map past the source");
    return source_.data() + offset;
  }
  int Unmap(const void*, std::size_t) override { return 0; }
  // A search writes through its sink alone and looks up nothing.
  std::int64_t Pwrite(int, const void*, std::size_t, std::int64_t) override {
    return Refuse(EROFS);
  }
  int Fsync(int) override { return Refuse(EROFS); }
  int Fchmod(int, mode_t) override { return Refuse(EROFS); }
  int Fchown(int, uid_t, gid_t) override { return Refuse(EROFS); }
  int MakeTemporary(std::string&) override { return Refuse(EROFS); }
  int Rename(const std::string&, const std::string&) override { return Refuse(EROFS); }
  int Unlink(const std::string&) override { return Refuse(EROFS); }
  int MakeDirectory(const std::string&, mode_t) override { return Refuse(EROFS); }
  int Access(const std::string&, int) override { return 0; }
  std::optional<std::string> ReadLink(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> ListDirectory(const std::string&) override {
    return std::nullopt;
  }

 private:
  static int Refuse(int error) {
    errno = error;
    return -1;
  }
  std::span<const std::uint8_t> source_;
  int open_ = 0;
};

bool IsStopWord(std::span<const std::uint8_t> block) {
  return std::any_of(std::begin(kStopWords), std::end(kStopWords),
                     [&](std::string_view word) { return HasAt(block, 0, word); });
}

// Where `block` stands in the source at `from` or later, 0x00 behind the end allowed for; npos
// when nowhere.
std::size_t FindBlock(std::span<const std::uint8_t> source, std::span<const std::uint8_t> block,
                      std::size_t from) {
  if (from < source.size()) {
    const void* found =
        ::memmem(source.data() + from, source.size() - from, block.data(), block.size());
    if (found != nullptr) {
      return static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - source.data());
    }
  }
  // Only the last block's worth of the source can begin a block that runs past its end; once
  // one did, the next lies wholly behind it.
  const std::size_t last = std::max(from, source.size());
  for (std::size_t at = std::max(from, source.size() - std::min(source.size(), block.size()));
       at <= last; ++at) {
    const auto inside = static_cast<long>(source.size() - std::min(at, source.size()));
    if (std::equal(block.begin(), block.begin() + inside,
                   source.begin() + static_cast<long>(std::min(at, source.size()))) &&
        std::all_of(block.begin() + inside, block.end(),
                    [](std::uint8_t byte) { return byte == 0; })) {
      return at;
    }
  }
  return std::string::npos;
}

// An image as it was written, its bytes checked against the source block by block as they come:
// a copy of the source from its start on, or for a chain, blocks found in the source in order.
struct Image {
  romcarve::ImageInfo info;
  std::int64_t size = 0;
  std::size_t chain_at = 0;  // a chain: where the next block may begin, 0-based
  bool committed = false;
};

class MemorySink final : public romcarve::ImageSink {
 public:
  explicit MemorySink(std::span<const std::uint8_t> source) : source_(source) {}
  std::unique_ptr<romcarve::ImageOutput> Create(const romcarve::SourceFile&,
                                                const romcarve::ImageInfo& info) override {
    images.push_back(
        {info, 0, static_cast<std::size_t>(std::max<std::int64_t>(info.start - 1, 0)), false});
    return std::make_unique<Output>(images.back(), source_);
  }
  std::deque<Image> images;  // stable, for the outputs that hold one

 private:
  class Output final : public romcarve::ImageOutput {
   public:
    Output(Image& image, std::span<const std::uint8_t> source) : image_(image), source_(source) {}
    void WriteNext(std::span<const std::uint8_t> buffer) override {
      Require(!image_.committed, "written after its commit");
      if (image_.info.kind == romcarve::ImageKind::kBenqChain) {
        Require(buffer.size() == static_cast<std::size_t>(romcarve::kImageBlock),
                "a chain block of " + std::to_string(buffer.size()) + " bytes");
        Require(!IsStopWord(buffer), "a stop block written");
        const std::size_t found = FindBlock(source_, buffer, image_.chain_at);
        Require(found != std::string::npos,
                "a chain block from nowhere at " + std::to_string(image_.size));
        image_.chain_at = found + buffer.size();
      } else {
        const std::int64_t at = image_.info.start - 1 + image_.size;
        Require(at >= 0 && static_cast<std::size_t>(at) + buffer.size() <= source_.size() &&
                    std::memcmp(source_.data() + at, buffer.data(), buffer.size()) == 0,
                "an image that is no copy of the source at " + std::to_string(at));
      }
      image_.size += static_cast<std::int64_t>(buffer.size());
    }
    void Commit() override { image_.committed = true; }

   private:
    Image& image_;
    std::span<const std::uint8_t> source_;
  };
  std::span<const std::uint8_t> source_;
};

constexpr std::string_view kSignatureTexts[] = {"LITEONIT", "PORATION", Raw("OTIS\0\0\0\0")};

class Events final : public romcarve::EventSink {
 public:
  explicit Events(std::span<const std::uint8_t> source) : source_(source) {}
  void ImageCommitted(const romcarve::CommittedImage& image) override {
    if (image.info.kind == romcarve::ImageKind::kSpecific) ++pieces;
    if (image.info.kind == romcarve::ImageKind::kBenqChain) chains.push_back(image.chain);
  }
  // Each place told holds its text; a window past the end reads 0x00 there.
  void SignatureSeen(int form, std::int64_t position) override {
    Require(
        form >= 1 && form <= 3 && HasAtOrBehind(source_, position - 1, kSignatureTexts[form - 1]),
        "no signature of form " + std::to_string(form) + " at " + std::to_string(position));
    ++signature_count;
    signatures.emplace(form, position);
  }
  void StartPatternSeen(int row, std::int64_t position) override {
    Require(
        row >= 1 && row <= 6 && HasAtOrBehind(source_, position - 1, kPieceTypes[row - 1].start),
        "no start pattern of row " + std::to_string(row) + " at " + std::to_string(position));
    patterns.emplace(row, position);
  }
  int pieces = 0;
  std::vector<romcarve::ChainReport> chains;
  std::int64_t signature_count = 0;
  std::set<std::pair<int, std::int64_t>> signatures;
  std::set<std::pair<int, std::int64_t>> patterns;

 private:
  std::span<const std::uint8_t> source_;
};

// The name the k-th image of a run gets: the target, then its last character turned into 1, 2...
std::string NameOf(std::size_t k) {
  std::string name(kTarget);
  if (k > 0) name.back() = static_cast<char>('0' + k);
  return name;
}

void CheckGeneric(std::span<const std::uint8_t> source, const Image& image) {
  const std::int64_t start = image.info.start;
  const std::int64_t size = image.size;
  const std::int64_t end = start - 1 + size;  // 0-based, one past the image
  Require(IsPowerOfTwo(size) && size >= 65536, "generic image of " + std::to_string(size));
  Require(start >= 1 && end <= static_cast<std::int64_t>(source.size()),
          "generic image outside the source");
  const int form = image.info.form_or_row;
  Require(form == 1   ? HasAt(source, end - 8, "LITEONIT")
          : form == 2 ? HasAt(source, end - 8, "PORATION")
                      : form == 3 && HasAtOrBehind(source, end, Raw("OTIS\0\0\0\0")),
          "generic image without its signature, form " + std::to_string(form));
  for (std::int64_t bank = 65536; bank <= size; bank *= 2) {
    Require(std::any_of(std::begin(kBankHeaders), std::end(kBankHeaders),
                        [&](std::string_view header) { return HasAt(source, end - bank, header); }),
            "no bank header at " + std::to_string(end - bank + 1));
  }
}

void CheckPiece(std::span<const std::uint8_t> source, const Image& image) {
  const int row = image.info.form_or_row;
  Require(row >= 1 && row <= 6, "piece of row " + std::to_string(row));
  const PieceType& type = kPieceTypes[row - 1];
  const std::int64_t start = image.info.start;
  const std::int64_t size = image.size;
  Require(std::find(romcarve::kPieceSizes.begin(), romcarve::kPieceSizes.end(), size) !=
              romcarve::kPieceSizes.end(),
          "piece of " + std::to_string(size) + " bytes");
  Require(start >= 1 && start - 1 + size <= static_cast<std::int64_t>(source.size()),
          "piece outside the source");
  Require(HasAt(source, start - 1 + static_cast<std::int64_t>(type.start_offset), type.start) &&
              HasAt(source, start - 1 + size - 4, type.end),
          "piece without its start pattern or end marker, row " + std::to_string(row));
}

// The chain's size and credibility as the rules give them, for the blocks written.
void CheckChain(const Image& image, const romcarve::ChainReport& report) {
  const std::int64_t written = image.size;
  Require(written % romcarve::kImageBlock == 0, "a chain of part blocks");
  Require(report.groups >= 1 && report.size == report.groups * romcarve::kGroupSize &&
              written <= report.size,
          "chain of " + std::to_string(report.groups) + " groups, " + std::to_string(written) +
              " bytes written");
  Require(report.credible == (IsPowerOfTwo(report.size) && report.size >= 65536 &&
                              report.size <= (std::int64_t{1} << 21)),
          "credibility of " + std::to_string(report.size));
}

// What the run decided, held against the plain window-by-window sweep of the same source and the
// plan it makes carried out: the same image or the same pieces, ended the same way.
void CheckAgainstPlainSweep(SourceOs& os, const MemorySink& sink, const romcarve::Outcome& outcome,
                            bool failed) {
  romcarve::SourceFile source(os, "S.EXE");
  const std::int64_t length = source.FileLength();
  romcarve::GenericPass generic(source, length / romcarve::kGenericWindowStep,
                                length % romcarve::kGenericWindowStep);
  romcarve::SpecificPlanner planner(source);
  romcarve::WindowPass* const passes[] = {&generic, &planner};
  try {
    romcarve::test::RunPassesPlainly(source, passes);
  } catch (const std::exception&) {
    Require(failed, "only the plain sweep failed");
    return;
  }
  if (const auto& found = generic.result().found) {
    Require(!failed && sink.images.size() == 1, "the plain sweep found a generic image");
    const romcarve::ImageInfo& info = sink.images.front().info;
    Require(info.kind == romcarve::ImageKind::kGeneric && info.start == found->start &&
                sink.images.front().size == found->size && info.form_or_row == found->form,
            "the plain sweep found another generic image");
    Require(outcome.signature_hits == generic.result().signature_hits, "signature hits differ");
    return;
  }
  std::vector<romcarve::Piece> pieces;
  romcarve::EventSink quiet;
  romcarve::SpecificScanResult scan;
  bool plain_failed = false;
  try {
    const romcarve::FileName target{std::string(kTarget), std::string(kTarget)};
    scan =
        romcarve::ScanSpecificTypes(quiet, "S.EXE", target, std::move(planner).TakePlan(),
                                    [&](const romcarve::Piece& piece) { pieces.push_back(piece); });
  } catch (const std::exception&) {
    plain_failed = true;
  }
  Require(plain_failed == failed, "the plain plan fails differently");
  if (!failed) {
    Require(outcome.signature_hits == generic.result().signature_hits, "signature hits differ");
  }
  std::size_t k = 0;
  for (; k < pieces.size(); ++k) {
    Require(k < sink.images.size() && sink.images[k].info.kind == romcarve::ImageKind::kSpecific,
            "the plain plan saves more pieces");
    const Image& image = sink.images[k];
    Require(image.info.form_or_row == pieces[k].row && image.info.start == pieces[k].start &&
                image.size == pieces[k].size,
            "the plain plan saves another piece at " + std::to_string(k));
  }
  if (failed) return;
  const bool chain = scan.end == romcarve::SpecificEnd::kGroupHeader;
  Require(sink.images.size() == k + (chain ? 1 : 0), "the plain plan saves fewer images");
  Require(!chain || sink.images.back().info.start == scan.benq_header + 30,
          "the plain plan's chain starts elsewhere");
  Require((scan.end == romcarve::SpecificEnd::kTooManyPieces) ==
              (outcome.end == romcarve::RunEnd::kTooManyPieces),
          "the plain plan runs out of names differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One buffer for every input, so that no source costs fresh pages.
  static Bytes decoded;
  Decode(std::span<const std::uint8_t>(data, size), decoded);
  const std::span<const std::uint8_t> source = decoded;
  SourceOs os(source);

  MemorySink sink(source);
  Events events(source);
  romcarve::Outcome outcome;
  bool failed = false;
  try {
    romcarve::SourceFile file(os, "S.EXE");
    const romcarve::FileName target{std::string(kTarget), std::string(kTarget)};
    outcome = romcarve::Extract(file, "S.EXE", target, events, sink);
  } catch (const std::exception&) {
    // The images before the failure stand.
    failed = true;
  }
  Require(os.open() == 0, "a descriptor was left open");

  std::size_t chains = 0;
  int pieces = 0;
  for (std::size_t k = 0; k < sink.images.size(); ++k) {
    const Image& image = sink.images[k];
    Require(image.committed, "an image not committed");
    switch (image.info.kind) {
      case romcarve::ImageKind::kGeneric:
        Require(sink.images.size() == 1 && !failed, "a generic image among others");
        Require(image.info.name.shown == kTarget, "generic image under " + image.info.name.shown);
        CheckGeneric(source, image);
        // Its text is its last 8 bytes, or in the third form the 8 behind it.
        Require(events.signatures.count(
                    {image.info.form_or_row,
                     image.info.start + image.size - (image.info.form_or_row == 3 ? 0 : 8)}) == 1,
                "the generic image's signature was not told");
        break;
      case romcarve::ImageKind::kSpecific:
        Require(chains == 0, "a piece after a chain");
        Require(image.info.name.shown == NameOf(k), "piece under " + image.info.name.shown);
        CheckPiece(source, image);
        Require(events.patterns.count(
                    {image.info.form_or_row,
                     image.info.start +
                         static_cast<std::int64_t>(
                             kPieceTypes[image.info.form_or_row - 1].start_offset)}) == 1,
                "the piece's start pattern was not told");
        ++pieces;
        break;
      case romcarve::ImageKind::kBenqChain:
        Require(chains == 0 && k + 1 == sink.images.size() && events.chains.size() == 1,
                "a chain not last, or not reported once");
        Require(image.info.name.shown == NameOf(k), "chain under " + image.info.name.shown);
        CheckChain(image, events.chains.front());
        ++chains;
        break;
    }
  }
  Require(events.pieces == pieces, "pieces reported and written differ");
  Require(sink.images.size() <= 10, "more than ten images");
  if (!failed) {
    Require(outcome.pieces_saved == pieces, "the outcome miscounts the pieces");
    Require(outcome.signature_hits == events.signature_count,
            "the signatures told are not the signature hits");
    Require((outcome.end == romcarve::RunEnd::kBenqChain) == (chains == 1),
            "a chain without its end, or an end without its chain");
  }
  CheckAgainstPlainSweep(os, sink, outcome, failed);
  return 0;
}

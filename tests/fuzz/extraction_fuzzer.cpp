// A whole extraction on the fuzz input as the updater, in memory. After every run it checks what a
// user relies on: a documented exit status, only the tool's own lines in an order the tool can
// print them, images that are exact copies of the source, no other file, and the source as it was.
//
// The target name is FIRM.BIN for inputs of even length and FIRM.BI8 for odd ones, so that the
// last numbered name, and the too-many line behind it, is reached with small inputs too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/banner.h"
#include "console/console.h"
#include "run/run.h"
#include "support/memory_os.h"

namespace {

using romcarve::test::MemoryOs;
using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
constexpr std::string_view Raw(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

constexpr std::int64_t k64K = 65536;
constexpr std::size_t kBlock = 16384;

constexpr std::array<std::string_view, 6> kBankHeaders = {
    Raw("\x02\x00\x2E\x02"), Raw("\x02\xEF\x97"),     Raw("\x02\x06\x7B\x02"),
    Raw("\x02\x06\x1C\x02"), Raw("\x02\x60\x00\x02"), Raw("\x02\x05\x3E\x02"),
};

struct PieceType {
  std::string_view start;
  std::size_t start_offset;  // where the start pattern stands in the piece
  std::string_view end;
};

constexpr std::array<PieceType, 6> kPieceTypes = {{
    {Raw("\x02\x00\x5B\xD9"), 0, Raw("\x00\x00\x00\x46")},
    {Raw("\x02\x42\x98\xC6"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x00\x00\x05\xF4"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x02\x41\xBC\xC6"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x02\x4F\x55\x02"), 0, Raw("\x00\x00\x00\x59")},
    {Raw("LITE-ON LTR-BOOT"), 674, Raw("\xFF\xFF\xFF\xFF")},
}};

constexpr std::array<std::string_view, 2> kGroupHeaders = {
    Raw("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
    Raw("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
};

// A block that begins with one of these ends its group and is never written.
constexpr std::array<std::string_view, 8> kStopWords = {"*one", " two", " thr", "efou",
                                                        "rfiv", "esix", " sev", "eeig"};

const std::string kTooMany =
    "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
    "is 10. Please consider getting a whole new and better firmware file!";

bool IsPowerOfTwo(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

bool HasAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view pattern) {
  return offset + pattern.size() <= bytes.size() &&
         std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<long>(offset),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

bool IsBankHeaderAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::any_of(kBankHeaders.begin(), kBankHeaders.end(),
                     [&](std::string_view header) { return HasAt(bytes, offset, header); });
}

// The first offset, at `from` or later, at which `part` occurs in `whole` and satisfies `fits`.
// memmem() is linear in the worst case, where a search of our own would be slow on the repetitive
// inputs a fuzzer likes.
std::optional<std::size_t> FindRange(std::span<const std::uint8_t> whole,
                                     std::span<const std::uint8_t> part, std::size_t from,
                                     const std::function<bool(std::size_t)>& fits) {
  constexpr int kMostCopies = 256;
  for (int copy = 0; !part.empty() && from + part.size() <= whole.size(); ++copy) {
    const void* found =
        ::memmem(whole.data() + from, whole.size() - from, part.data(), part.size());
    if (found == nullptr) return std::nullopt;
    const auto offset =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - whole.data());
    // A part found this often is a repetition: take it as it is rather than spend the run on it.
    if (copy == kMostCopies || fits(offset)) return offset;
    from = offset + 1;
  }
  return std::nullopt;
}

// One run and everything it left, checked line by line against what the tool can say.
class Checker {
 public:
  Checker(std::span<const std::uint8_t> source, std::string target)
      : source_(source), target_(std::move(target)) {}

  void Run() {
    MemoryOs os;
    os.AddFile("/FW.EXE", Bytes(source_.begin(), source_.end()));
    const ino_t source_inode = os.Tree().at("/FW.EXE").inode;
    romcarve::Console console(
        [&](std::string_view text) {
          out_ += text;
          return true;
        },
        [&](std::string_view text) {
          err_ += text;
          return true;
        },
        romcarve::ConsoleStyle{});
    const std::vector<std::string> arguments = {"FW.EXE", target_};
    status_ = romcarve::Run(arguments, console, os);

    Require(os.OpenDescriptors() == 0, "a descriptor was left open");
    auto tree = os.Tree();
    const auto source = tree.find("/FW.EXE");
    Require(source != tree.end() && source->second.kind == MemoryOs::Kind::kFile &&
                source->second.inode == source_inode && source->second.permissions == 0644 &&
                std::equal(source->second.bytes->begin(), source->second.bytes->end(),
                           source_.begin(), source_.end()),
            "the source changed");
    tree.erase(source);
    for (const auto& [path, entry] : tree) {
      Require(entry.kind == MemoryOs::Kind::kFile, "made something other than a file: " + path);
      files_[path.substr(1)] = entry.bytes;
    }
    CheckOutput();
    Require(files_.empty(), "a file nobody was told of");
  }

 private:
  void Require(bool condition, const std::string& what) const {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\nexit status %d\n--- stdout ---\n%s--- stderr ---\n%s",
                 what.c_str(), status_, out_.c_str(), err_.c_str());
    std::abort();
  }

  // The target names in the order pieces take them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names{target_};
    for (;;) {
      std::string next = names.back();
      const char last = next.back();
      const int digit = last >= '0' && last <= '9' ? last - '0' : 0;
      if (digit == 9) return names;
      next.back() = static_cast<char>('0' + digit + 1);
      names.push_back(next);
    }
  }

  std::string NextLine() {
    Require(line_ < lines_.size(), "the output ends early");
    return lines_[line_++];
  }

  void ExpectLine(const std::string& expected) {
    const std::string line = NextLine();
    Require(line == expected, "expected \"" + expected + "\", got \"" + line + "\"");
  }

  void ExpectEnd(int status) {
    Require(line_ == lines_.size(), "more lines than the tool prints here");
    Require(status_ == status, "exit status " + std::to_string(status_) + " where " +
                                   std::to_string(status) + " belongs");
    Require(err_.empty(), "standard error without a failure");
  }

  // A number as NumberText writes it, between `prefix` and `suffix`.
  std::optional<std::int64_t> NumberIn(const std::string& line, std::string_view prefix,
                                       std::string_view suffix) const {
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) return std::nullopt;
    if (line.size() < prefix.size() + suffix.size() + 2) return std::nullopt;
    const std::string text =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (text[0] != ' ' || text.size() > 19 ||
        !std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return std::stoll(text.substr(1));
  }

  const Bytes& TakeFile(const std::string& name) {
    const auto found = files_.find(name);
    Require(found != files_.end(), "announced but not written: " + name);
    const Bytes& bytes = *found->second;
    files_.erase(found);
    return bytes;
  }

  // The source with what reads behind its end give: room for a block and one wholly behind it.
  std::span<const std::uint8_t> Padded() {
    if (padded_.empty()) {
      padded_.assign(source_.begin(), source_.end());
      padded_.resize(source_.size() + 2 * kBlock + 1, 0);
    }
    return padded_;
  }

  void CheckOutput() {
    Require(out_.ends_with("\r\n"), "the last line is not ended");
    std::string_view rest = out_;
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      lines_.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
    std::string banner;
    romcarve::Console banner_console(
        [&](std::string_view text) {
          banner += text;
          return true;
        },
        [](std::string_view) { return true; }, romcarve::ConsoleStyle{});
    romcarve::PrintBanner(banner_console);
    Require(out_.starts_with(banner), "no banner first");
    line_ = static_cast<std::size_t>(std::count(banner.begin(), banner.end(), '\n'));

    ExpectLine("Reading FW.EXE");
    std::string line = NextLine();
    if (const auto size = NumberIn(line, "A working sequence with size of", " B has been found.")) {
      ExpectLine("Writing to " + target_);
      ExpectLine("Done OK.");
      ExpectEnd(0);
      CheckGenericImage(TakeFile(target_), *size);
      return;
    }
    Require(line == "No generic firmware for new CD writer by Lite-ON found.", "line " + line);
    ExpectLine("Now trying to search for some specific supported types.");
    ExpectLine("Reading FW.EXE");

    const std::vector<std::string> names = Names();
    std::size_t saved = 0;
    const std::string saved_to = "A piece of firmware has been saved to ";
    while (line_ < lines_.size() && lines_[line_].starts_with(saved_to)) {
      Require(saved < names.size(), "more pieces than names");
      ExpectLine(saved_to + names[saved]);
      CheckPiece(TakeFile(names[saved]));
      ++saved;
    }
    if (saved == names.size()) {
      ExpectLine(kTooMany);
      ExpectEnd(2);
      return;
    }
    line = NextLine();
    if (line.starts_with("BENQ or Similar Detected. Writing to ")) {
      Require(line == "BENQ or Similar Detected. Writing to " + names[saved],
              "chain not under the next free name: " + line);
      CheckChain(TakeFile(names[saved]));
      return;
    }
    if (saved == 0) {
      Require(line == "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry..." ||
                  line ==
                      "The file FW.EXE contains a typical string for firmware file, but it "
                      "doesn't contain valid memory headers per 64 kB!" ||
                  NumberIn(line, "The file FW.EXE contains",
                           " typical strings, but none of them fits to valid memory headers!")
                          .value_or(0) >= 2,
              "line " + line);
      ExpectEnd(1);
      return;
    }
    if (saved == 1) {
      Require(line == "Congratulations! The file is extracted.", "line " + line);
      ExpectEnd(0);
      return;
    }
    Require(line == " " + std::to_string(saved) + " binary files have been created.",
            "line " + line);
    ExpectLine("Usually, the last one is the newest. But be very careful!");
    ExpectLine("I shall take no responsibility for any hardware damage!");
    ExpectLine("This happens when more CD-writers' revisions are supported");
    ExpectLine("by a single EXE file. A wrong choice shouldn't damage anything.");
    ExpectEnd(0);
  }

  // A power of two, a bank header at every candidate start measured back from its end, and a
  // signature at its end; and it is not shorter than the bank headers allow.
  void CheckGenericImage(const Bytes& image, std::int64_t size) {
    Require(static_cast<std::int64_t>(image.size()) == size, "image size is not the one shown");
    Require(IsPowerOfTwo(size) && size >= k64K, "image size is no power of two of 64 KiB or more");
    for (std::int64_t bank = k64K; bank <= size; bank *= 2) {
      Require(IsBankHeaderAt(image, static_cast<std::size_t>(size - bank)),
              "a bank lacks its header");
    }
    const bool text_signature =
        HasAt(image, image.size() - 8, "LITEONIT") || HasAt(image, image.size() - 8, "PORATION");
    const auto at = FindRange(source_, image, 0, [&](std::size_t offset) {
      const std::size_t end = offset + image.size();
      const bool signed_image = text_signature || HasAt(Padded(), end, Raw("OTIS\0\0\0\0"));
      const bool longest = offset < image.size() || !IsBankHeaderAt(source_, offset - image.size());
      return signed_image && longest;
    });
    Require(at.has_value(), "the image is no signed, longest copy of a source range");
  }

  // A power of two from 64 KiB to 2 MiB, a start pattern at its start and that type's end marker
  // in its last four bytes.
  void CheckPiece(const Bytes& piece) {
    // One piece is saved once: equal pieces need as many copies in the source.
    const auto copies = std::count_if(pieces_.begin(), pieces_.end(),
                                      [&](const Bytes* other) { return *other == piece; });
    pieces_.push_back(&piece);
    std::size_t from = 0;
    for (long copy = 0; copy <= copies; ++copy) {
      const auto at = FindRange(source_, piece, from, [](std::size_t) { return true; });
      Require(at.has_value(),
              copy == 0 ? "a piece that is no copy of a source range" : "one piece saved twice");
      from = *at + 1;
    }
    const auto size = static_cast<std::int64_t>(piece.size());
    Require(IsPowerOfTwo(size) && size >= k64K && size <= 32 * k64K, "piece size");
    Require(std::any_of(kPieceTypes.begin(), kPieceTypes.end(),
                        [&](const PieceType& type) {
                          return HasAt(piece, type.start_offset, type.start) &&
                                 HasAt(piece, piece.size() - 4, type.end);
                        }),
            "a piece without the start pattern and end marker of one type");
  }

  // Whole blocks, none a stop block, each a copy of the source (padded behind its end) further on
  // than the one before, the first directly behind a group header; at most the size shown.
  void CheckChain(const Bytes& image) {
    const std::string line = NextLine();
    std::optional<std::int64_t> size =
        NumberIn(line, "BENQ or Similar firmware is extracted. FileSize is", "");
    const bool credible = size.has_value();
    if (credible) {
      Require(IsPowerOfTwo(*size) && *size >= k64K && *size <= 32 * k64K, "credible size");
      ExpectEnd(0);
    } else {
      size = NumberIn(line, "WARNING! File size", " is not credible.");
      Require(size.has_value(), "line " + line);
      Require(!(IsPowerOfTwo(*size) && *size >= k64K && *size <= 32 * k64K), "incredible size");
      ExpectLine("I do not recommend flashing this file. The source EXE may be corrupted.");
      ExpectLine("You can e-mail me the exe file and I will probably include it's support.");
      ExpectEnd(2);
    }
    Require(*size > 0 && *size % 32768 == 0, "chain size is no whole number of groups");
    Require(image.size() % kBlock == 0, "chain image of broken blocks");
    Require(static_cast<std::int64_t>(image.size()) <= *size, "chain image larger than shown");
    std::size_t from = 0;
    for (std::size_t block = 0; block < image.size(); block += kBlock) {
      const std::span<const std::uint8_t> bytes(image.data() + block, kBlock);
      Require(std::none_of(kStopWords.begin(), kStopWords.end(),
                           [&](std::string_view word) { return HasAt(bytes, 0, word); }),
              "a stop block was written");
      const auto at = FindRange(Padded(), bytes, from, [&](std::size_t offset) {
        return block > 0 ||
               std::any_of(kGroupHeaders.begin(), kGroupHeaders.end(),
                           [&](std::string_view header) {
                             return offset >= 30 && HasAt(source_, offset - 30, header);
                           });
      });
      Require(at.has_value(), "chain block " + std::to_string(block / kBlock) +
                                  " is no copy of the source further on");
      from = *at + 1;
    }
  }

  std::span<const std::uint8_t> source_;
  Bytes padded_;
  std::string target_;
  std::string out_;
  std::string err_;
  int status_ = -1;
  std::map<std::string, const Bytes*> files_;  // what the run left, in the file system below
  std::vector<const Bytes*> pieces_;
  std::vector<std::string> lines_;
  std::size_t line_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> source(data, size);
  Checker(source, size % 2 == 0 ? "FIRM.BIN" : "FIRM.BI8").Run();
  return 0;
}

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "files/file_marks.h"
#include "scan/literal_set.h"

namespace romcarve {

namespace {

using namespace std::string_view_literals;

struct Mark {
  std::size_t offset;
  std::string_view bytes;
};

// Where the formats and compressions libarchive reads have their marks, at or near the start.
constexpr std::array<Mark, 16> kLeadingMarks = {{
    {0, "PK\x03\x04"sv},  // zip; empty; written to span disks (twice)
    {0, "PK\x05\x06"sv},
    {0, "PK\x07\x08"sv},
    {0, "PK00"sv},
    {0, "7z\xbc\xaf\x27\x1c"sv},
    {0, "MSCF"sv},
    {0, "Rar!\x1a\x07"sv},
    {0, "\x1f\x8b"sv},  // gzip, compress, bzip2
    {0, "\x1f\x9d"sv},
    {0, "BZh"sv},
    {0,
     "\xfd"
     "7zXZ\0"sv},
    {0, "\x28\xb5\x2f\xfd"sv},  // zstd
    {0, "\x04\x22\x4d\x18"sv},  // lz4, and its legacy frame
    {0, "\x02\x21\x4c\x18"sv},
    {1, "\x2a\x4d\x18"sv},  // a skippable frame of either, behind its byte 0x50 to 0x5F
    {257, "ustar"sv},
}};

// Behind a program, the marks of the self-extracting 7z, cab and rar archives lie within this
// many bytes of the start (libarchive looks no further); a zip's end record lies within the last
// 64 KiB and 22 bytes, its comment's room.
constexpr std::int64_t kSelfExtractingReach = std::int64_t{1} << 20;
constexpr std::int64_t kZipEndReach = 65535 + 22;
constexpr std::array<std::string_view, 3> kSelfExtractingMarks = {
    {"7z\xbc\xaf\x27\x1c"sv, "MSCF\0\0\0\0"sv, "Rar!\x1a\x07"sv}};
constexpr std::array<std::string_view, 2> kZipEndMarks = {{"PK\x05\x06"sv, "PK\x06\x07"sv}};

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view mark, std::size_t at = 0) {
  return bytes.size() >= at + mark.size() &&
         std::memcmp(bytes.data() + at, mark.data(), mark.size()) == 0;
}

class Seen final : public LiteralHits {
 public:
  void Hit(std::size_t /*literal*/, std::size_t /*offset*/) override { seen = true; }
  bool seen = false;
};

// Whether any of `marks` stands anywhere in the `size` bytes from `offset` on, swept as the
// searches sweep a source. They are read a piece at a time into a buffer that stays in the cache:
// a buffer of the whole MiB, zeroed, grown and freed for every source, took an eighth of a
// batch's processor time.
bool Holds(SourceFile& source, std::int64_t offset, std::int64_t size, const LiteralSet& marks,
           bool& failed) {
  constexpr std::size_t kPiece = std::size_t{32} << 10;
  const std::size_t carry = marks.MaxLength() - 1;
  // The bytes carried, a piece, and behind them what a sweep may read behind its last start.
  std::vector<std::uint8_t> buffer(carry + kPiece + marks.MaxLength());
  std::size_t held = 0;  // bytes carried over from the last piece
  for (std::int64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kPiece, size - done));
    std::exception_ptr failure;
    const auto got = static_cast<std::size_t>(std::max<std::int64_t>(
        source.ReadUpTo(offset + done, std::span(buffer).subspan(held, want), failure), 0));
    if (failure) {
      failed = true;
      return false;
    }
    const std::size_t filled = held + got;
    const bool last = got < want || done + static_cast<std::int64_t>(got) >= size;
    // Starts whose mark may run on into the next piece wait for it.
    const std::size_t starts = last ? filled : filled - std::min(filled, carry);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(filled),
              buffer.begin() + static_cast<std::ptrdiff_t>(filled + marks.MaxLength()),
              std::uint8_t{0});
    Seen seen;
    marks.Scan(buffer.data(), starts, seen);
    if (seen.seen) return true;
    if (last) return false;
    held = filled - starts;
    std::memmove(buffer.data(), buffer.data() + starts, held);
    done += static_cast<std::int64_t>(got);
  }
  return false;
}

// A tar header's checksum, in octal at 148, counts its bytes with its own as spaces; some
// writers summed them as signed bytes.
bool TarHeader(std::span<const std::uint8_t> head) {
  if (head.size() < 512) return false;
  std::int64_t stored = 0;
  std::size_t at = 148;
  while (at < 156 && head[at] == ' ') ++at;
  const std::size_t digits = at;
  while (at < 156 && head[at] >= '0' && head[at] <= '7') stored = stored * 8 + (head[at++] - '0');
  if (at == digits || (at < 156 && head[at] != ' ' && head[at] != 0)) return false;
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    const std::uint8_t byte = i >= 148 && i < 156 ? ' ' : head[i];
    unsigned_sum += byte;
    signed_sum += static_cast<std::int8_t>(byte);
  }
  return stored == unsigned_sum || stored == signed_sum;
}

// A raw lzma stream has no mark: its properties byte and a dictionary size one of its writers
// uses.
bool LzmaHeader(std::span<const std::uint8_t> head) {
  if (head.size() < 14 || head[0] > (4 * 5 + 4) * 9 + 8) return false;
  std::uint32_t dictionary = 0;
  for (std::size_t i = 4; i >= 1; --i) dictionary = dictionary << 8 | head[i];
  return (std::has_single_bit(dictionary) && dictionary >= (1u << 12) &&
          dictionary <= (1u << 27)) ||
         (dictionary % (1u << 20) == 0 && dictionary >= 0x00300000 && dictionary <= 0x03F00000);
}

// Up to `size` bytes from `offset` on; fewer at the end, none where a read fails.
std::vector<std::uint8_t> Bytes(SourceFile& source, std::int64_t offset, std::int64_t size,
                                bool& failed) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  std::exception_ptr failure;
  const std::int64_t got = source.ReadUpTo(offset, bytes, failure);
  failed = failed || failure != nullptr;
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
  return bytes;
}

}  // namespace

bool MayBeArchive(SourceFile& source) {
  bool failed = false;
  const std::int64_t length = source.FileLength();
  const std::vector<std::uint8_t> head = Bytes(source, 0, 512, failed);
  if (failed) return true;  // the opening reads it again and says why
  for (const Mark& mark : kLeadingMarks) {
    if (StartsWith(head, mark.bytes, mark.offset)) return true;
  }
  if (TarHeader(head) || LzmaHeader(head)) return true;
  static const LiteralSet zip_end({kZipEndMarks.begin(), kZipEndMarks.end()});
  static const LiteralSet self_extracting(
      {kSelfExtractingMarks.begin(), kSelfExtractingMarks.end()});
  const std::int64_t tail_from = std::max<std::int64_t>(0, length - kZipEndReach);
  if (Holds(source, tail_from, length - tail_from, zip_end, failed) || failed) return true;
  if (!StartsWith(head, kProgramMark) && !StartsWith(head, "\x7f\x45LF"sv)) return false;
  return Holds(source, 0, std::min(length, kSelfExtractingReach), self_extracting, failed) ||
         failed;
}

bool MayBeArchive(Os& os, const std::string& path) {
  try {
    SourceFile source(os, path);
    return MayBeArchive(source);
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace romcarve

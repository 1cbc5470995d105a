#include "bench_sources.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>

#include "samples/sample_builder.h"
#include "scan/literal_set.h"
#include "scan/scan_window.h"

namespace romcarve::bench {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// Bytes of the previous block kept in front of the next, so that a literal across two blocks
// is seen too.
constexpr std::size_t kCarry = 64;

// A near miss of every kind, one every kSpacing bytes in turn: each 20000-byte window of either
// pass holds them all.
constexpr std::size_t kSpacing = 1000;
const std::array<std::string_view, 12> kNearMisses = {
    AsPattern("LITEONIT\x02"),  // the first signature, turned away by its follow byte
    AsPattern("PORATION\x02"),
    AsPattern("OTIS\0\0\0\x01"),
    AsPattern("\x02\x00\x5B\xD9"),  // start patterns; no end marker at any candidate size
    AsPattern("\x02\x42\x98\xC6"),
    AsPattern("\x00\x00\x05\xF4"),
    AsPattern("\x02\x41\xBC\xC6"),
    AsPattern("\x02\x4F\x55\x02"),
    "LITE-ON LTR-BOOT",
    AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\x01"),  // group headers but for one byte
    AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\x01"),
    "BENQ CD-RW UPGRAD!",
};

class Breaker final : public LiteralHits {
 public:
  Breaker(const LiteralSet& literals, std::vector<std::uint8_t>& bytes, std::size_t from)
      : literals_(literals), bytes_(bytes), from_(from) {}
  void Hit(std::size_t literal, std::size_t offset) override {
    // Only this block changes: the bytes kept from the previous one are written already, and a
    // near miss put there on purpose stays.
    if (offset + literals_.literal(literal).size() <= from_) return;
    const std::size_t at = std::max(offset, from_);
    bytes_[at] = static_cast<std::uint8_t>(bytes_[at] ^ 0x40);
    broke = true;
  }
  bool broke = false;

 private:
  const LiteralSet& literals_;
  std::vector<std::uint8_t>& bytes_;
  std::size_t from_;
};

// Fills the buffer behind the `carry` bytes kept from the previous block with filler that holds
// no literal, also with the 0x00 bytes that the last window sees behind the end.
void Fill(SourceKind kind, std::mt19937_64& random, std::vector<std::uint8_t>& buffer,
          std::size_t carry, bool last) {
  for (std::size_t i = carry; i < buffer.size(); ++i) {
    const std::uint64_t r = random();
    std::uint8_t byte = static_cast<std::uint8_t>(r >> 8);
    if (kind == SourceKind::kZerosTwos || kind == SourceKind::kUpdater) {
      const auto pick = r % 100;
      byte = pick < 55   ? 0x00
             : pick < 70 ? 0x02
             : pick < 78 ? 0xFF
             : pick < 84 ? static_cast<std::uint8_t>(1 + (r >> 8) % 31)
                         : byte;
    }
    buffer[i] = byte;
  }
  static const LiteralSet literals(WindowLiterals());
  // Behind the block: what the next block cannot complete (0x80 is in no literal), or the
  // 0x00 bytes behind the end of the source.
  const std::size_t length = buffer.size();
  buffer.resize(length + literals.MaxLength(), last ? 0x00 : 0x80);
  // Breaking one may make another; it settles at once in practice.
  for (;;) {
    Breaker breaker(literals, buffer, carry);
    literals.Scan(buffer.data(), length, breaker);
    if (!breaker.broke) break;
  }
  buffer.resize(length);
}

}  // namespace

std::optional<SourceKind> KindNamed(std::string_view name) {
  for (const auto kind :
       {SourceKind::kRandom, SourceKind::kNearMiss, SourceKind::kZerosTwos, SourceKind::kUpdater}) {
    if (NameOf(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view NameOf(SourceKind kind) {
  switch (kind) {
    case SourceKind::kRandom:
      return "random";
    case SourceKind::kNearMiss:
      return "nearmiss";
    case SourceKind::kZerosTwos:
      return "zeros02";
    case SourceKind::kUpdater:
      return "updater";
  }
  return "";
}

std::vector<std::string_view> WindowLiterals() {
  return {"LITEONIT",
          "PORATION",
          AsPattern("OTIS\0\0\0\0"),
          AsPattern("\x02\x00\x5B\xD9"),
          AsPattern("\x02\x42\x98\xC6"),
          AsPattern("\x00\x00\x05\xF4"),
          AsPattern("\x02\x41\xBC\xC6"),
          AsPattern("\x02\x4F\x55\x02"),
          "LITE-ON LTR-BOOT",
          AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
          AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0")};
}

namespace {

void Generate(SourceKind kind, std::int64_t size,
              const std::function<bool(const std::uint8_t*, std::size_t)>& sink, bool& ok) {
  std::mt19937_64 random(static_cast<std::uint64_t>(kind) + 1);
  std::vector<std::uint8_t> buffer(kCarry + kBlock);
  // Where the piece of the updater goes, and its bytes.
  const std::int64_t piece_at = size / 4;
  const samples::Bytes piece = kind == SourceKind::kUpdater
                                   ? samples::SpecificPiece(2, std::int64_t{1} << 20)
                                   : samples::Bytes{};
  std::size_t carry = 0;
  for (std::int64_t done = 0; done < size && ok;) {
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, size - done));
    buffer.resize(carry + length);
    Fill(kind, random, buffer, carry, done + static_cast<std::int64_t>(length) == size);
    if (kind == SourceKind::kNearMiss) {
      const auto spacing = static_cast<std::int64_t>(kSpacing);
      auto turn =
          static_cast<std::size_t>(done / spacing % static_cast<std::int64_t>(kNearMisses.size()));
      for (std::size_t at = kSpacing - static_cast<std::size_t>(done % spacing); at < length;
           at += kSpacing, ++turn) {
        const std::string_view miss = kNearMisses[turn % kNearMisses.size()];
        if (at + miss.size() <= length)
          std::memcpy(buffer.data() + carry + at, miss.data(), miss.size());
      }
    }
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const std::int64_t at = piece_at + static_cast<std::int64_t>(i) - done;
      if (at >= 0 && at < static_cast<std::int64_t>(length)) {
        buffer[carry + static_cast<std::size_t>(at)] = piece[i];
      }
    }
    ok = sink(buffer.data() + carry, length);
    done += static_cast<std::int64_t>(length);
    carry = std::min(kCarry, buffer.size());
    std::memmove(buffer.data(), buffer.data() + buffer.size() - carry, carry);
  }
}

}  // namespace

bool WriteSource(SourceKind kind, std::int64_t size, std::FILE* out) {
  bool ok = true;
  Generate(
      kind, size,
      [&](const std::uint8_t* bytes, std::size_t length) {
        return std::fwrite(bytes, 1, length, out) == length;
      },
      ok);
  return ok;
}

std::vector<std::uint8_t> MakeSource(SourceKind kind, std::int64_t size) {
  std::vector<std::uint8_t> all;
  bool ok = true;
  Generate(
      kind, size,
      [&](const std::uint8_t* bytes, std::size_t length) {
        all.insert(all.end(), bytes, bytes + length);
        return true;
      },
      ok);
  return all;
}

}  // namespace romcarve::bench

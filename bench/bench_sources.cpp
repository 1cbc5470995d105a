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

// The first step of some rule and no more, each turned away by its next step; in random bytes,
// of kinds picked at random, each followed by 0x80, which is in no pattern and no end marker.
const std::array<std::string_view, 14> kNearMisses = {
    AsPattern("LITEONIT\x02"),  // a signature, turned away by its follow byte
    AsPattern("PORATION\x02"),
    AsPattern("OTIS\0\0\0\0"),      // a signature with no bank header where the sizes say
    AsPattern("\x02\x00\x5B\xD9"),  // start patterns; no end marker at any candidate size
    AsPattern("\x02\x42\x98\xC6"),
    AsPattern("\x00\x00\x05\xF4"),
    AsPattern("\x02\x41\xBC\xC6"),
    AsPattern("\x02\x4F\x55\x02"),
    "LITE-ON LTR-BOOT",
    "LITE-ON LTR-BOO!",                                         // the boot text one letter short
    AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\x01"),  // group headers but for one byte
    AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\x01"),
    "BENQ CD-RW UPGRAD!",
    AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\x01\0"),
};
constexpr std::uint8_t kAfterMiss = 0x80;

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

std::int64_t ParseSize(std::string_view text) {
  std::int64_t size = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (size > (std::int64_t{1} << 40)) return -1;
    size = size * 10 + (text[i] - '0');
  }
  const std::string_view suffix = text.substr(i);
  if (i == 0) return -1;
  if (suffix.empty()) return size;
  if (suffix == "K") return size << 10;
  if (suffix == "M") return size << 20;
  if (suffix == "G") return size << 30;
  return -1;
}

std::optional<SourceRecipe> RecipeNamed(std::string_view name) {
  for (const auto kind : {SourceKind::kRandom, SourceKind::kZerosTwos, SourceKind::kUpdater}) {
    if (NameOf(kind) == name) return SourceRecipe{kind};
  }
  const std::string_view near_miss = NameOf(SourceKind::kNearMiss);
  if (!name.starts_with(near_miss)) return std::nullopt;
  SourceRecipe recipe{SourceKind::kNearMiss};
  if (name.size() > near_miss.size()) recipe.every = ParseSize(name.substr(near_miss.size()));
  // Room between two for the longest and the byte behind it.
  if (recipe.every < 64) return std::nullopt;
  return recipe;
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

void Generate(SourceRecipe recipe, std::int64_t size,
              const std::function<bool(const std::uint8_t*, std::size_t)>& sink, bool& ok) {
  const SourceKind kind = recipe.kind;
  std::mt19937_64 random(static_cast<std::uint64_t>(kind) + 1);
  // Where the near misses go and which they are: spaced from half to one and a half times
  // `every` apart.
  std::mt19937_64 misses(static_cast<std::uint64_t>(recipe.every));
  const auto spacing = [&] {
    return recipe.every / 2 +
           static_cast<std::int64_t>(misses() % static_cast<std::uint64_t>(recipe.every));
  };
  std::int64_t next_miss = spacing();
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
    const std::int64_t block_end = done + static_cast<std::int64_t>(length);
    for (; kind == SourceKind::kNearMiss && next_miss < block_end; next_miss += spacing()) {
      const std::string_view miss = kNearMisses[misses() % kNearMisses.size()];
      // One that would run into the next block is left out.
      if (next_miss + static_cast<std::int64_t>(miss.size()) + 1 > block_end) continue;
      std::uint8_t* at = buffer.data() + carry + static_cast<std::size_t>(next_miss - done);
      std::memcpy(at, miss.data(), miss.size());
      at[miss.size()] = kAfterMiss;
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

bool WriteSource(SourceRecipe recipe, std::int64_t size, std::FILE* out) {
  bool ok = true;
  Generate(
      recipe, size,
      [&](const std::uint8_t* bytes, std::size_t length) {
        return std::fwrite(bytes, 1, length, out) == length;
      },
      ok);
  return ok;
}

std::vector<std::uint8_t> MakeSource(SourceRecipe recipe, std::int64_t size) {
  std::vector<std::uint8_t> all;
  bool ok = true;
  Generate(
      recipe, size,
      [&](const std::uint8_t* bytes, std::size_t length) {
        all.insert(all.end(), bytes, bytes + length);
        return true;
      },
      ok);
  return all;
}

}  // namespace romcarve::bench

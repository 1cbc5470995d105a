#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/literal.h"

namespace romcarve {

// One occurrence a LiteralSet finds: which of its literals, and the offset it begins at.
struct LiteralHit {
  std::size_t literal = 0;
  std::size_t offset = 0;
};

// Receives the occurrences a LiteralSet finds.
class LiteralHits {
 public:
  LiteralHits() = default;
  LiteralHits(const LiteralHits&) = delete;
  LiteralHits& operator=(const LiteralHits&) = delete;
  virtual ~LiteralHits() = default;
  // `literal` indexes the set's literals; `offset` is where the occurrence begins.
  virtual void Hit(std::size_t literal, std::size_t offset) = 0;
  // Several occurrences at once, in the order found: a scan hands them on a batch at a time, and
  // this calls Hit for each unless a receiver does better.
  virtual void Hits(std::span<const LiteralHit> found) {
    for (const LiteralHit& hit : found) Hit(hit.literal, hit.offset);
  }
  // Empty, or for each literal the offset its occurrences matter from: a scan reports none that
  // begins before it. A scan asks once and reads the floors as it goes, so Hit may raise them; a
  // batch may still hold occurrences that a raised floor has made no matter.
  [[nodiscard]] virtual std::span<const std::size_t> Floors() const { return {}; }
};

// Several byte strings looked for in one sweep over the bytes, instead of one sweep each. Every
// literal is anchored on a pair of adjacent bytes chosen to be rare in executables; the sweep
// tests all pairs at once, 32 or 16 positions at a time, and compares whole literals only where
// a pair stands.
class LiteralSet {
 public:
  enum class Kernel {
    kPortable,  // a table look-up per position, for any processor
    kSse2,      // every x86-64 processor
    kAvx2,      // nibble tables (as in the Teddy algorithm), chosen when the processor has AVX2
    kSimd128,   // the nibble tables 16 positions at a time, in a WebAssembly build with SIMD
    kNeon,      // the same on every 64-bit ARM processor
  };

  // 1 to 64 literals of kShortestLiteral to kLongestLiteral bytes each.
  explicit LiteralSet(const std::vector<std::string_view>& literals);

  [[nodiscard]] std::size_t size() const noexcept { return literals_.size(); }
  [[nodiscard]] std::string_view literal(std::size_t index) const { return literals_[index].text; }
  // A sweep reads up to this many bytes behind its last start.
  [[nodiscard]] std::size_t MaxLength() const noexcept { return max_length_; }

  // Reports every occurrence that begins at an offset from 0 to `end` - 1 of `data`, in no
  // particular order. Bytes up to offset end + MaxLength() - 2 must be readable.
  void Scan(const std::uint8_t* data, std::size_t end, LiteralHits& hits) const;
  void Scan(const std::uint8_t* data, std::size_t end, LiteralHits& hits, Kernel kernel) const;

  // The best kernel this processor runs, and every kernel it runs (for tests and benchmarks).
  [[nodiscard]] static Kernel BestKernel();
  [[nodiscard]] static std::vector<Kernel> Kernels();

 private:
  struct Literal {
    std::string text;
    std::size_t anchor = 0;  // offset of the byte pair the sweep looks for
    std::uint32_t head = 0;  // the first and the last four bytes, when it has four
    std::uint32_t tail = 0;
  };
  // A literal as a candidate is compared with it: its first 32 bytes by four masked words, the
  // rest by memcmp.
  struct Check {
    std::uint64_t words[4] = {};
    std::uint64_t masks[4] = {};
    std::size_t anchor = 0;
    std::size_t index = 0;  // in literals_
    std::size_t length = 0;
  };
  // The checks of the literals anchored on a bucket's pairs are checks_[first] on, behind one that
  // matches nothing at checks_[first - 1]. Where a byte at a fixed distance from the anchor tells
  // them apart, picks_ names the one check a candidate needs, or that one.
  struct Bucket {
    std::size_t first = 0;
    std::size_t count = 0;
    bool picks = false;
    std::ptrdiff_t pick_at = 0;  // from the anchor
  };
  struct Pair {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint8_t buckets = 0;
  };

  // The steps of making the set.
  void TakeLiterals(const std::vector<std::string_view>& literals);
  // Anchors every literal on a pair; returns the distinct pairs, in the order chosen.
  [[nodiscard]] std::vector<std::uint16_t> ChooseAnchors();
  void FillPairTables(const std::vector<std::uint16_t>& chosen);
  // The literals of each bucket, by index; also sets the anchors' range.
  [[nodiscard]] std::vector<std::vector<std::size_t>> BucketLiterals(
      const std::vector<std::uint16_t>& chosen);
  void BuildBuckets(const std::vector<std::vector<std::size_t>>& bucket_of);
  [[nodiscard]] Check CheckOf(std::size_t index) const;
  // Where a byte at one distance from the anchor tells the bucket's literals apart, sets its pick
  // and fills its 256 picks.
  void FindPick(const std::vector<std::size_t>& members, Bucket& bucket, std::uint8_t* picks) const;

  // The occurrences a scan finds, gathered without a branch on each comparison's outcome, which
  // depends on the bytes, and handed on a batch at a time.
  class HitBuffer {
   public:
    explicit HitBuffer(LiteralHits& sink) : sink_(sink) {}
    void Add(std::size_t literal, std::size_t offset, bool holds) {
      found_[count_] = {literal, offset};
      count_ += static_cast<std::size_t>(holds);
      if (count_ == kCapacity) Flush();
    }
    void Flush() {
      if (count_ == 0) return;
      sink_.Hits({found_, count_});
      count_ = 0;
    }

   private:
    static constexpr std::size_t kCapacity = 64;
    LiteralHits& sink_;
    std::size_t count_ = 0;
    LiteralHit found_[kCapacity];
  };

  void ScanPortable(const std::uint8_t* data, std::size_t from, std::size_t to, std::size_t end,
                    const std::size_t* floors, HitBuffer& hits) const;
  void ScanSse2(const std::uint8_t* data, std::size_t from, std::size_t to, std::size_t end,
                const std::size_t* floors, HitBuffer& hits) const;
  void ScanAvx2(const std::uint8_t* data, std::size_t from, std::size_t to, std::size_t end,
                const std::size_t* floors, HitBuffer& hits) const;
  void ScanSimd128(const std::uint8_t* data, std::size_t from, std::size_t to, std::size_t end,
                   const std::size_t* floors, HitBuffer& hits) const;
  void ScanNeon(const std::uint8_t* data, std::size_t from, std::size_t to, std::size_t end,
                const std::size_t* floors, HitBuffer& hits) const;
  [[nodiscard]] std::size_t StretchesStop(std::size_t from, std::size_t to, std::size_t end) const;
  [[nodiscard]] static bool Matches(const std::uint8_t* at, const Literal& literal);
  // Checks the literals of `buckets` whose anchor pair would stand at `at`, each occurrence one
  // that begins before `end` and at or after its floor.
  void Verify(const std::uint8_t* data, std::size_t at, unsigned buckets, std::size_t end,
              const std::size_t* floors, HitBuffer& hits) const;
  // The same with one comparison of words for each bucket, where the 32 bytes from any start up
  // to `at`, and those 16 bytes around it, can be read.
  void VerifyInside(const std::uint8_t* data, std::size_t at, unsigned buckets, std::size_t end,
                    const std::size_t* floors, HitBuffer& hits) const;
  [[nodiscard]] bool Holds(const std::uint8_t* data, std::size_t start, const Check& check,
                           std::size_t end, const std::size_t* floors) const;

  std::vector<Literal> literals_;
  std::vector<Pair> pairs_;  // distinct anchor pairs
  std::vector<Check> checks_;
  std::vector<Bucket> buckets_;      // at most 8
  std::vector<std::uint8_t> picks_;  // 256 for each bucket: by byte, from 0 (none) to its count
  std::size_t max_length_ = 0;
  std::size_t min_anchor_ = 0;
  std::size_t max_anchor_ = 0;
  // Bucket bits by byte value, for the first and the second byte of a pair.
  std::uint8_t first_[256] = {};
  std::uint8_t second_[256] = {};
  // The same by low and high nibble.
  alignas(16) std::uint8_t first_low_[16] = {};
  alignas(16) std::uint8_t first_high_[16] = {};
  alignas(16) std::uint8_t second_low_[16] = {};
  alignas(16) std::uint8_t second_high_[16] = {};
};

}  // namespace romcarve

#include "scan/literal_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ROMCARVE_X86_KERNELS 1
#endif

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define ROMCARVE_SIMD128_KERNEL 1
#endif

// Every aarch64 processor has NEON, so it is chosen when the build is made, not when it runs.
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define ROMCARVE_NEON_KERNEL 1
#endif

namespace romcarve {

namespace {

constexpr std::size_t kMaxBuckets = 8;
// How far ahead of the x86 and ARM sweeps memory is asked for.
[[maybe_unused]] constexpr std::size_t kPrefetchAhead = 4096;

std::uint32_t Load4(const void* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

std::uint64_t Load8(const void* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, 8);
  return value;
}

// Floors for a scan whose hits give none: every occurrence from offset 0 on.
constexpr std::size_t kNoFloors[64] = {};
constexpr std::size_t kNoAnchor = std::size_t{1} << (8 * sizeof(std::size_t) - 1);

std::uint16_t PairAt(std::string_view text, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[at]) |
                                    (static_cast<std::uint8_t>(text[at + 1]) << 8));
}

// Of the runs of one pair among the sorted holders, the one whose pair costs least for each
// literal it covers: where it begins and how long it is.
std::pair<std::size_t, std::size_t> CheapestRun(
    const std::vector<std::pair<std::uint16_t, std::size_t>>& holders) {
  double best_cost = 0;
  std::size_t best = 0;
  std::size_t best_count = 0;
  for (std::size_t run = 0; run < holders.size();) {
    const std::uint16_t pair = holders[run].first;
    std::size_t count = 0;
    while (run + count < holders.size() && holders[run + count].first == pair) ++count;
    const double cost = Commonness(static_cast<std::uint8_t>(pair & 0xFF)) *
                        Commonness(static_cast<std::uint8_t>(pair >> 8)) /
                        static_cast<double>(count);
    if (best_cost == 0 || cost < best_cost) {
      best_cost = cost;
      best = run;
      best_count = count;
    }
    run += count;
  }
  return {best, best_count};
}

}  // namespace

LiteralSet::LiteralSet(const std::vector<std::string_view>& literals) {
  TakeLiterals(literals);
  const std::vector<std::uint16_t> chosen = ChooseAnchors();
  FillPairTables(chosen);
  BuildBuckets(BucketLiterals(chosen));
}

void LiteralSet::TakeLiterals(const std::vector<std::string_view>& literals) {
  if (literals.empty() || literals.size() > 64) {
    throw std::invalid_argument("a literal set holds 1 to 64 literals");
  }
  for (const auto text : literals) {
    if (text.size() < kShortestLiteral || text.size() > kLongestLiteral) {
      throw std::invalid_argument("a literal has 2 to 256 bytes");
    }
    Literal literal{std::string(text), 0, 0, 0};
    if (text.size() >= 4) {
      literal.head = Load4(text.data());
      literal.tail = Load4(text.data() + text.size() - 4);
    }
    literals_.push_back(std::move(literal));
    max_length_ = std::max(max_length_, text.size());
  }
}

std::vector<std::uint16_t> LiteralSet::ChooseAnchors() {
  // A pair that several literals share costs one test for all of them: pick pairs greedily by
  // their cost per literal newly covered.
  std::vector<std::uint16_t> chosen;
  std::vector<bool> covered(literals_.size(), false);
  // Every (pair, literal) of the literals not covered yet, in order: a run of one pair names its
  // holders. Sorted, not a map: every source makes a set, and the map's nodes were most of the
  // making.
  std::vector<std::pair<std::uint16_t, std::size_t>> holders;
  for (;;) {
    holders.clear();
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      if (covered[i]) continue;
      const std::string& text = literals_[i].text;
      for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        holders.emplace_back(PairAt(text, at), i);
      }
    }
    if (holders.empty()) return chosen;
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
    const auto [best, best_count] = CheapestRun(holders);
    const std::uint16_t pair = holders[best].first;
    chosen.push_back(pair);
    for (std::size_t k = best; k < best + best_count; ++k) {
      const std::size_t i = holders[k].second;
      covered[i] = true;
      const std::string& text = literals_[i].text;
      while (PairAt(text, literals_[i].anchor) != pair) ++literals_[i].anchor;
    }
  }
}

void LiteralSet::FillPairTables(const std::vector<std::uint16_t>& chosen) {
  // More pairs than buckets share buckets; the tables then let some other pairs through, which
  // the comparison of the whole literal turns away.
  for (std::size_t p = 0; p < chosen.size(); ++p) {
    const auto bit = static_cast<std::uint8_t>(1u << (p % kMaxBuckets));
    const auto first = static_cast<std::uint8_t>(chosen[p] & 0xFF);
    const auto second = static_cast<std::uint8_t>(chosen[p] >> 8);
    pairs_.push_back({first, second, bit});
    first_[first] |= bit;
    second_[second] |= bit;
    first_low_[first & 0x0F] |= bit;
    first_high_[first >> 4] |= bit;
    second_low_[second & 0x0F] |= bit;
    second_high_[second >> 4] |= bit;
  }
}

std::vector<std::vector<std::size_t>> LiteralSet::BucketLiterals(
    const std::vector<std::uint16_t>& chosen) {
  std::vector<std::vector<std::size_t>> bucket_of(std::min(chosen.size(), kMaxBuckets));
  min_anchor_ = literals_.front().anchor;
  for (std::size_t i = 0; i < literals_.size(); ++i) {
    const Literal& literal = literals_[i];
    const auto p = static_cast<std::size_t>(
        std::find(chosen.begin(), chosen.end(), PairAt(literal.text, literal.anchor)) -
        chosen.begin());
    bucket_of[p % kMaxBuckets].push_back(i);
    min_anchor_ = std::min(min_anchor_, literal.anchor);
    max_anchor_ = std::max(max_anchor_, literal.anchor);
  }
  return bucket_of;
}

void LiteralSet::BuildBuckets(const std::vector<std::vector<std::size_t>>& bucket_of) {
  // Each bucket's checks behind one whose start wraps past every end, so that it matches nothing.
  const Check none{{}, {}, kNoAnchor, 0, 0};
  picks_.assign(bucket_of.size() * 256, 0);
  for (std::size_t b = 0; b < bucket_of.size(); ++b) {
    checks_.push_back(none);
    Bucket bucket{checks_.size(), bucket_of[b].size(), false, 0};
    for (const std::size_t index : bucket_of[b]) checks_.push_back(CheckOf(index));
    std::uint8_t* picks = &picks_[b * 256];
    if (bucket.count == 1) {
      bucket.picks = true;
      std::fill(picks, picks + 256, std::uint8_t{1});
    } else {
      FindPick(bucket_of[b], bucket, picks);
    }
    buckets_.push_back(bucket);
  }
}

LiteralSet::Check LiteralSet::CheckOf(std::size_t index) const {
  const std::string& text = literals_[index].text;
  Check check{{}, {}, literals_[index].anchor, index, text.size()};
  std::uint8_t bytes[32] = {};
  std::uint8_t mask[32] = {};
  const std::size_t head = std::min<std::size_t>(text.size(), 32);
  std::copy_n(text.data(), head, bytes);
  std::memset(mask, 0xFF, head);
  for (std::size_t w = 0; w < 4; ++w) {
    check.words[w] = Load8(bytes + 8 * w);
    check.masks[w] = Load8(mask + 8 * w);
  }
  return check;
}

void LiteralSet::FindPick(const std::vector<std::size_t>& members, Bucket& bucket,
                          std::uint8_t* picks) const {
  // The nearest distance, within 16 bytes of the anchor, at which every literal has a byte of
  // its own.
  for (std::ptrdiff_t d = 0; bucket.count <= 255 && d < 32; ++d) {
    const std::ptrdiff_t at = d % 2 == 0 ? d / 2 : -(d + 1) / 2;
    std::array<std::uint8_t, 256> owner{};
    bool apart = true;
    for (std::size_t k = 0; k < bucket.count && apart; ++k) {
      const Literal& literal = literals_[members[k]];
      const std::ptrdiff_t in = static_cast<std::ptrdiff_t>(literal.anchor) + at;
      if (in < 0 || in >= static_cast<std::ptrdiff_t>(literal.text.size())) {
        apart = false;
        break;
      }
      auto& held = owner[static_cast<std::uint8_t>(literal.text[static_cast<std::size_t>(in)])];
      apart = held == 0;
      held = static_cast<std::uint8_t>(k + 1);
    }
    if (!apart) continue;
    bucket.picks = true;
    bucket.pick_at = at;
    std::copy(owner.begin(), owner.end(), picks);
    return;
  }
}

LiteralSet::Kernel LiteralSet::BestKernel() {
#ifdef ROMCARVE_X86_KERNELS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? Kernel::kAvx2 : Kernel::kSse2;
#elif defined(ROMCARVE_SIMD128_KERNEL)
  return Kernel::kSimd128;
#elif defined(ROMCARVE_NEON_KERNEL)
  return Kernel::kNeon;
#else
  return Kernel::kPortable;
#endif
}

std::vector<LiteralSet::Kernel> LiteralSet::Kernels() {
  std::vector<Kernel> kernels = {Kernel::kPortable};
#ifdef ROMCARVE_X86_KERNELS
  kernels.push_back(Kernel::kSse2);
  if (BestKernel() == Kernel::kAvx2) kernels.push_back(Kernel::kAvx2);
#endif
#ifdef ROMCARVE_SIMD128_KERNEL
  kernels.push_back(Kernel::kSimd128);
#endif
#ifdef ROMCARVE_NEON_KERNEL
  kernels.push_back(Kernel::kNeon);
#endif
  return kernels;
}

void LiteralSet::Scan(const std::uint8_t* data, std::size_t end, LiteralHits& hits) const {
  static const Kernel best = BestKernel();
  Scan(data, end, hits, best);
}

void LiteralSet::Scan(const std::uint8_t* data, std::size_t end, LiteralHits& hits,
                      Kernel kernel) const {
  if (end == 0) return;
  // The anchor pairs of the starts 0 to end - 1.
  const std::size_t from = min_anchor_;
  const std::size_t to = end + max_anchor_;
  const auto given = hits.Floors();
  if (!given.empty() && given.size() != literals_.size()) {
    throw std::invalid_argument("floors for another literal set");
  }
  const std::size_t* floors = given.empty() ? kNoFloors : given.data();
  HitBuffer found(hits);
  switch (kernel) {
    case Kernel::kPortable:
      ScanPortable(data, from, to, end, floors, found);
      break;
    case Kernel::kSse2:
      ScanSse2(data, from, to, end, floors, found);
      break;
    case Kernel::kAvx2:
      ScanAvx2(data, from, to, end, floors, found);
      break;
    case Kernel::kSimd128:
      ScanSimd128(data, from, to, end, floors, found);
      break;
    case Kernel::kNeon:
      ScanNeon(data, from, to, end, floors, found);
      break;
  }
  found.Flush();
}

bool LiteralSet::Matches(const std::uint8_t* at, const Literal& literal) {
  const std::size_t size = literal.text.size();
  if (size < 4) return std::memcmp(at, literal.text.data(), size) == 0;
  // Both ends without a call first: near misses tend to differ at one of them.
  return Load4(at) == literal.head && Load4(at + size - 4) == literal.tail &&
         (size <= 8 || std::memcmp(at + 4, literal.text.data() + 4, size - 8) == 0);
}

void LiteralSet::Verify(const std::uint8_t* data, std::size_t at, unsigned buckets, std::size_t end,
                        const std::size_t* floors, HitBuffer& hits) const {
  for (; buckets != 0; buckets &= buckets - 1) {
    const Bucket& bucket = buckets_[static_cast<std::size_t>(std::countr_zero(buckets))];
    for (std::size_t k = bucket.first; k < bucket.first + bucket.count; ++k) {
      const Check& check = checks_[k];
      if (at < check.anchor) continue;
      const std::size_t start = at - check.anchor;
      if (start >= end || start < floors[check.index]) continue;
      if (Matches(data + start, literals_[check.index])) hits.Add(check.index, start, true);
    }
  }
}

// Whether the check's literal begins at `start`, before `end` and at or after its floor. Its
// outcome depends on the bytes, so it is made of bit operations, not && and ?:, which the
// compiler may turn into branches of their own, and taken without a branch.
inline bool LiteralSet::Holds(const std::uint8_t* data, std::size_t start, const Check& check,
                              std::size_t end, const std::size_t* floors) const {
  const auto wanted = static_cast<std::size_t>(start < end) &
                      static_cast<std::size_t>(start >= floors[check.index]);
  // A start not wanted, which may lie before the data, reads from its first byte instead.
  const std::uint8_t* bytes = data + (start & (std::size_t{0} - wanted));
  std::uint64_t differ = 0;
  for (std::size_t w = 0; w < 4; ++w) {
    differ |= (Load8(bytes + 8 * w) ^ check.words[w]) & check.masks[w];
  }
  const bool head = (wanted & static_cast<std::size_t>(differ == 0)) != 0;
  // The same for every occurrence of the literal.
  if (check.length <= 32) return head;
  return head &&
         std::memcmp(bytes + 32, literals_[check.index].text.data() + 32, check.length - 32) == 0;
}

inline void LiteralSet::VerifyInside(const std::uint8_t* data, std::size_t at, unsigned buckets,
                                     std::size_t end, const std::size_t* floors,
                                     HitBuffer& hits) const {
  for (; buckets != 0; buckets &= buckets - 1) {
    const auto b = static_cast<std::size_t>(std::countr_zero(buckets));
    const Bucket& bucket = buckets_[b];
    if (bucket.picks) {
      // A byte read before the data picks nothing that could match there.
      const auto pick = static_cast<std::ptrdiff_t>(at) + bucket.pick_at;
      const std::uint8_t byte = data[std::max<std::ptrdiff_t>(pick, 0)];
      const Check& check = checks_[bucket.first - 1 + picks_[b * 256 + byte]];
      // Wraps for a start before the data, or for the check that matches nothing, which then
      // lies past the end.
      const std::size_t start = at - check.anchor;
      hits.Add(check.index, start, Holds(data, start, check, end, floors));
      continue;
    }
    for (std::size_t k = bucket.first; k < bucket.first + bucket.count; ++k) {
      const Check& check = checks_[k];
      const std::size_t start = at - check.anchor;
      hits.Add(check.index, start, Holds(data, start, check, end, floors));
    }
  }
}

// Where the vector kernels' whole 64-byte stretches end: past it, a stretch's loads would leave
// the readable bytes.
std::size_t LiteralSet::StretchesStop(std::size_t from, std::size_t to, std::size_t end) const {
  const std::size_t readable = end + max_length_ - 1;
  const std::size_t stretches =
      readable > from + 65 ? (std::min(to, readable - 65) - from) / 64 : 0;
  return from + stretches * 64;
}

void LiteralSet::ScanPortable(const std::uint8_t* data, std::size_t from, std::size_t to,
                              std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  for (std::size_t at = from; at < to; ++at) {
    const unsigned buckets = first_[data[at]] & second_[data[at + 1]];
    if (buckets != 0) Verify(data, at, buckets, end, floors, hits);
  }
}

#ifdef ROMCARVE_X86_KERNELS

void LiteralSet::ScanSse2(const std::uint8_t* data, std::size_t from, std::size_t to,
                          std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  // Bytes behind the last start that may be read: the last pair ends at to, vectors at + 16.
  const std::size_t readable = end + max_length_ - 1;
  __m128i firsts[64];
  __m128i seconds[64];
  const std::size_t pairs = pairs_.size();
  for (std::size_t p = 0; p < pairs; ++p) {
    firsts[p] = _mm_set1_epi8(static_cast<char>(pairs_[p].first));
    seconds[p] = _mm_set1_epi8(static_cast<char>(pairs_[p].second));
  }
  std::size_t at = from;
  // And the 32 bytes from any candidate start, which VerifyInside reads.
  for (; at < to && at + 48 <= readable; at += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    __m128i any = _mm_setzero_si128();
    for (std::size_t p = 0; p < pairs; ++p) {
      any = _mm_or_si128(
          any, _mm_and_si128(_mm_cmpeq_epi8(v0, firsts[p]), _mm_cmpeq_epi8(v1, seconds[p])));
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(any));
    while (mask != 0) {
      const std::size_t here = at + static_cast<std::size_t>(__builtin_ctz(mask));
      VerifyInside(data, here, first_[data[here]] & second_[data[here + 1]], end, floors, hits);
      mask &= mask - 1;
    }
  }
  ScanPortable(data, at, to, end, floors, hits);
}

// Bucket bits of the pairs that begin at the 32 positions of `v0`; `v1` is one byte further on.
__attribute__((target("avx2"))) inline __m256i PairBuckets(const __m256i (&tables)[4], __m256i v0,
                                                           __m256i v1) {
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i a = _mm256_shuffle_epi8(tables[0], _mm256_and_si256(v0, low_nibble));
  const __m256i b =
      _mm256_shuffle_epi8(tables[1], _mm256_and_si256(_mm256_srli_epi16(v0, 4), low_nibble));
  const __m256i c = _mm256_shuffle_epi8(tables[2], _mm256_and_si256(v1, low_nibble));
  const __m256i d =
      _mm256_shuffle_epi8(tables[3], _mm256_and_si256(_mm256_srli_epi16(v1, 4), low_nibble));
  return _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d));
}

__attribute__((target("avx2"))) inline __m256i Load32(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline __m256i Table(const std::uint8_t* nibbles) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(nibbles)));
}

// The first 64-byte stretch from `at` on, below `stop`, in which some pair stands: its bucket
// bits go to `lanes`, and which lanes hold any to `mask`. No call inside, so that the tables
// stay in registers.
__attribute__((target("avx2"))) inline std::size_t NextCandidates(const std::uint8_t* data,
                                                                  std::size_t at, std::size_t stop,
                                                                  const __m256i (&tables)[4],
                                                                  std::uint8_t* lanes,
                                                                  std::uint64_t& mask) {
  for (; at < stop; at += 64) {
    // A page ahead: the hardware's prefetch stops at page ends, and a mapped file's pages come
    // from memory, not from a cache that a copy into a buffer would have filled.
    _mm_prefetch(reinterpret_cast<const char*>(data + at + kPrefetchAhead), _MM_HINT_T0);
    const __m256i low = PairBuckets(tables, Load32(data + at), Load32(data + at + 1));
    const __m256i high = PairBuckets(tables, Load32(data + at + 32), Load32(data + at + 33));
    const __m256i both = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(both, both)) continue;
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 32), high);
    const __m256i zero = _mm256_setzero_si256();
    const auto empty_low =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
    const auto empty_high =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
    mask = ~((std::uint64_t{empty_high} << 32) | empty_low);
    return at;
  }
  return at;
}

__attribute__((target("avx2"))) void LiteralSet::ScanAvx2(const std::uint8_t* data,
                                                          std::size_t from, std::size_t to,
                                                          std::size_t end,
                                                          const std::size_t* floors,
                                                          HitBuffer& hits) const {
  const __m256i tables[4] = {Table(first_low_), Table(first_high_), Table(second_low_),
                             Table(second_high_)};
  alignas(32) std::uint8_t lanes[64];
  std::uint64_t mask = 0;
  const std::size_t stop = StretchesStop(from, to, end);
  std::size_t at = from;
  while ((at = NextCandidates(data, at, stop, tables, lanes, mask)) < stop) {
    for (; mask != 0; mask &= mask - 1) {
      const auto lane = static_cast<std::size_t>(__builtin_ctzll(mask));
      VerifyInside(data, at + lane, lanes[lane], end, floors, hits);
    }
    at += 64;
  }
  ScanPortable(data, at, to, end, floors, hits);
}

#else

void LiteralSet::ScanSse2(const std::uint8_t* data, std::size_t from, std::size_t to,
                          std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  ScanPortable(data, from, to, end, floors, hits);
}

void LiteralSet::ScanAvx2(const std::uint8_t* data, std::size_t from, std::size_t to,
                          std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  ScanPortable(data, from, to, end, floors, hits);
}

#endif

#ifdef ROMCARVE_SIMD128_KERNEL

// Bucket bits of the pairs that begin at the 16 positions of `v0`; `v1` is one byte further on.
inline v128_t PairBuckets(const v128_t (&tables)[4], v128_t v0, v128_t v1) {
  const v128_t low_nibble = wasm_i8x16_splat(0x0F);
  const v128_t a = wasm_i8x16_swizzle(tables[0], wasm_v128_and(v0, low_nibble));
  const v128_t b = wasm_i8x16_swizzle(tables[1], wasm_u8x16_shr(v0, 4));
  const v128_t c = wasm_i8x16_swizzle(tables[2], wasm_v128_and(v1, low_nibble));
  const v128_t d = wasm_i8x16_swizzle(tables[3], wasm_u8x16_shr(v1, 4));
  return wasm_v128_and(wasm_v128_and(a, b), wasm_v128_and(c, d));
}

// The AVX2 kernel's stretches of 64 positions, as four vectors of 16.
void LiteralSet::ScanSimd128(const std::uint8_t* data, std::size_t from, std::size_t to,
                             std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  const v128_t tables[4] = {wasm_v128_load(first_low_), wasm_v128_load(first_high_),
                            wasm_v128_load(second_low_), wasm_v128_load(second_high_)};
  alignas(16) std::uint8_t lanes[64];
  const std::size_t stop = StretchesStop(from, to, end);
  std::size_t at = from;
  for (; at < stop; at += 64) {
    v128_t buckets[4];
    for (std::size_t q = 0; q < 4; ++q) {
      buckets[q] = PairBuckets(tables, wasm_v128_load(data + at + 16 * q),
                               wasm_v128_load(data + at + 16 * q + 1));
    }
    const v128_t any =
        wasm_v128_or(wasm_v128_or(buckets[0], buckets[1]), wasm_v128_or(buckets[2], buckets[3]));
    if (!wasm_v128_any_true(any)) continue;
    std::uint64_t mask = 0;
    for (std::size_t q = 0; q < 4; ++q) {
      wasm_v128_store(lanes + 16 * q, buckets[q]);
      const v128_t set = wasm_i8x16_ne(buckets[q], wasm_i8x16_splat(0));
      mask |= std::uint64_t{wasm_i8x16_bitmask(set)} << (16 * q);
    }
    for (; mask != 0; mask &= mask - 1) {
      const auto lane = static_cast<std::size_t>(__builtin_ctzll(mask));
      VerifyInside(data, at + lane, lanes[lane], end, floors, hits);
    }
  }
  ScanPortable(data, at, to, end, floors, hits);
}

#else

void LiteralSet::ScanSimd128(const std::uint8_t* data, std::size_t from, std::size_t to,
                             std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  ScanPortable(data, from, to, end, floors, hits);
}

#endif

#ifdef ROMCARVE_NEON_KERNEL

// Bucket bits of the pairs that begin at the 16 positions of `v0`; `v1` is one byte further on.
inline uint8x16_t PairBuckets(const uint8x16_t (&tables)[4], uint8x16_t v0, uint8x16_t v1) {
  const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
  const uint8x16_t a = vqtbl1q_u8(tables[0], vandq_u8(v0, low_nibble));
  const uint8x16_t b = vqtbl1q_u8(tables[1], vshrq_n_u8(v0, 4));
  const uint8x16_t c = vqtbl1q_u8(tables[2], vandq_u8(v1, low_nibble));
  const uint8x16_t d = vqtbl1q_u8(tables[3], vshrq_n_u8(v1, 4));
  return vandq_u8(vandq_u8(a, b), vandq_u8(c, d));
}

// Four bits for each of the 16 lanes, all set where the lane holds any bucket: NEON has no
// movemask, and narrowing the 16-bit halves by 4 is the cheapest way to one scalar.
inline std::uint64_t LaneNibbles(uint8x16_t buckets) {
  const uint8x16_t set = vtstq_u8(buckets, buckets);
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(set), 4)), 0);
}

// The AVX2 kernel's stretches of 64 positions, as four vectors of 16.
void LiteralSet::ScanNeon(const std::uint8_t* data, std::size_t from, std::size_t to,
                          std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  const uint8x16_t tables[4] = {vld1q_u8(first_low_), vld1q_u8(first_high_), vld1q_u8(second_low_),
                                vld1q_u8(second_high_)};
  alignas(16) std::uint8_t lanes[64];
  const std::size_t stop = StretchesStop(from, to, end);
  std::size_t at = from;
  for (; at < stop; at += 64) {
    // A page ahead, as in the AVX2 kernel.
    __builtin_prefetch(data + at + kPrefetchAhead);
    uint8x16_t buckets[4];
    for (std::size_t q = 0; q < 4; ++q) {
      buckets[q] =
          PairBuckets(tables, vld1q_u8(data + at + 16 * q), vld1q_u8(data + at + 16 * q + 1));
    }
    const uint8x16_t any =
        vorrq_u8(vorrq_u8(buckets[0], buckets[1]), vorrq_u8(buckets[2], buckets[3]));
    if (vmaxvq_u8(any) == 0) continue;
    // One bit of each lane's four.
    std::uint64_t masks[4];
    for (std::size_t q = 0; q < 4; ++q) {
      vst1q_u8(lanes + 16 * q, buckets[q]);
      masks[q] = LaneNibbles(buckets[q]) & 0x1111111111111111;
    }
    for (std::size_t q = 0; q < 4; ++q) {
      for (std::uint64_t mask = masks[q]; mask != 0; mask &= mask - 1) {
        const std::size_t lane = 16 * q + static_cast<std::size_t>(__builtin_ctzll(mask)) / 4;
        VerifyInside(data, at + lane, lanes[lane], end, floors, hits);
      }
    }
  }
  ScanPortable(data, at, to, end, floors, hits);
}

#else

void LiteralSet::ScanNeon(const std::uint8_t* data, std::size_t from, std::size_t to,
                          std::size_t end, const std::size_t* floors, HitBuffer& hits) const {
  ScanPortable(data, from, to, end, floors, hits);
}

#endif

}  // namespace romcarve

// Synthetic sources for the benchmark, made block by block so that gigabytes cost no memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace romcarve::bench {

enum class SourceKind {
  kRandom,     // random bytes holding none of the patterns: every window of both passes searched
  kNearMiss,   // random bytes with near misses of mixed kinds, one every `every` bytes on average
  kZerosTwos,  // mostly 0x00, 0x02 and 0xFF, as executables are: the first bytes of most patterns
  kUpdater,    // kZerosTwos holding one 1 MiB piece, an updater as users have them
};

struct SourceRecipe {
  SourceKind kind = SourceKind::kRandom;
  std::int64_t every = 2048;  // of a kNearMiss source
};

// "random", "zeros02", "updater", "nearmiss" (one every 2 KiB), or "nearmiss" followed by the
// spacing in bytes, with a suffix K or M where it has one: "nearmiss512", "nearmiss64K".
[[nodiscard]] std::optional<SourceRecipe> RecipeNamed(std::string_view name);
[[nodiscard]] std::string_view NameOf(SourceKind kind);

// Bytes, or with a suffix K, M or G (powers of 1024); -1 when it is no such size.
[[nodiscard]] std::int64_t ParseSize(std::string_view text);

// Writes `size` bytes of the kind; the same bytes for the same recipe and size every time.
// False when writing fails.
bool WriteSource(SourceRecipe recipe, std::int64_t size, std::FILE* out);

// The same bytes in memory.
[[nodiscard]] std::vector<std::uint8_t> MakeSource(SourceRecipe recipe, std::int64_t size);

// Every literal either pass searches its windows for.
[[nodiscard]] std::vector<std::string_view> WindowLiterals();

}  // namespace romcarve::bench

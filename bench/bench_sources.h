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
  kNearMiss,   // random bytes with a near miss of every kind in every window
  kZerosTwos,  // mostly 0x00, 0x02 and 0xFF, as executables are: the first bytes of most patterns
  kUpdater,    // kZerosTwos holding one 1 MiB piece, an updater as users have them
};

[[nodiscard]] std::optional<SourceKind> KindNamed(std::string_view name);
[[nodiscard]] std::string_view NameOf(SourceKind kind);

// Writes `size` bytes of the kind; the same bytes for the same kind and size every time.
// False when writing fails.
bool WriteSource(SourceKind kind, std::int64_t size, std::FILE* out);

// The same bytes in memory.
[[nodiscard]] std::vector<std::uint8_t> MakeSource(SourceKind kind, std::int64_t size);

// Every literal either pass searches its windows for.
[[nodiscard]] std::vector<std::string_view> WindowLiterals();

}  // namespace romcarve::bench

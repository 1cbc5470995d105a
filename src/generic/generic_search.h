#pragma once

#include <cstdint>
#include <optional>

#include "files/source_file.h"
#include "specific/specific_search.h"

namespace romcarve {

// The generic image found: source positions start to start + size - 1.
struct WorkingSequence {
  std::int64_t start = 0;
  std::int64_t size = 0;
  int form = 0;  // 1 "LITEONIT", 2 "PORATION", 3 "OTIS" behind the image
};

struct GenericSearchResult {
  std::optional<WorkingSequence> found;
  // Accepted signatures, also those whose headers did not fit; the outcome report explains by it.
  std::int64_t signature_hits = 0;
  // When nothing was found: what the specific-type search will do, worked out on the same read.
  std::shared_ptr<const SpecificPlan> specific_plan;
};

inline constexpr std::int64_t kGenericWindowStep = 20000;
inline constexpr std::int64_t kGenericWindowSize = 20008;

// Searches the end-aligned windows for a signature whose image has valid bank headers. Reads
// the source and decides; prints and writes nothing. While it reads, the specific-type search
// works out what it will do when no image is found, so that a run reads the source once.
[[nodiscard]] GenericSearchResult FindGenericImage(SourceFile& source, std::int64_t window_count,
                                                   std::int64_t remainder);

namespace reference {
// The same search window by window, one read and three pattern searches each: slow, plain, and
// kept to check the fast one against.
[[nodiscard]] GenericSearchResult FindGenericImage(SourceFile& source, std::int64_t window_count,
                                                   std::int64_t remainder);
}  // namespace reference

// Whether the 4 bytes at a candidate start are one of the six bank headers.
[[nodiscard]] bool IsBankHeader(const std::uint8_t (&header)[4]);

}  // namespace romcarve

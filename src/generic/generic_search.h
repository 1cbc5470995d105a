#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "files/source_file.h"
#include "scan/scan_window.h"

namespace romcarve {

class EventSink;

// The generic image found: source positions start to start + size - 1.
struct GenericImage {
  std::int64_t start = 0;
  std::int64_t size = 0;
  int form = 0;  // 1 "LITEONIT", 2 "PORATION", 3 "OTIS" behind the image
};

struct GenericSearchResult {
  std::optional<GenericImage> found;
  // Accepted signatures, also those whose headers did not fit; the outcome report explains by it.
  std::int64_t signature_hits = 0;
};

inline constexpr std::int64_t kGenericWindowStep = 20000;
inline constexpr std::int64_t kGenericWindowSize = 20008;

// The search of the end-aligned windows for a signature whose image has valid bank headers, as a
// pass of the sweep (RunPasses), so that it can share one read of the source with another pass.
// Reads the source and decides; prints and writes nothing. Tells `events`, where given, of every
// signature it takes.
class GenericPass final : public WindowPass {
 public:
  GenericPass(SourceFile& source, std::int64_t window_count, std::int64_t remainder,
              EventSink* events = nullptr);

  PassStep Decide(const WindowFinds& finds) override;

  [[nodiscard]] const GenericSearchResult& result() const noexcept { return result_; }

 private:
  SourceFile& source_;
  EventSink* events_;
  GenericSearchResult result_;
};

// The same search alone.
[[nodiscard]] GenericSearchResult FindGenericImage(SourceFile& source, std::int64_t window_count,
                                                   std::int64_t remainder);

// Whether the 4 bytes at a candidate start are one of the six bank headers.
[[nodiscard]] bool IsBankHeader(const std::uint8_t (&header)[4]);

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "files/image_sink.h"
#include "files/names.h"
#include "files/source_file.h"
#include "report/events.h"
#include "scan/literal.h"

namespace romcarve {

inline constexpr std::string_view kBenqHeader =
    AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0");
inline constexpr std::string_view kApiHeader =
    AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0");
inline constexpr std::int64_t kGroupSize = 32768;
// A chain's image starts this far behind its first header.
inline constexpr std::int64_t kGroupHeaderLength = 30;

// Of the first BENQ header and the first API header in some bytes (1-based positions, 0 for
// none), the one a chain is taken to start at: the BENQ header wherever the API header stands.
[[nodiscard]] constexpr std::int64_t PreferredGroupHeader(std::int64_t benq, std::int64_t api) {
  return benq > 0 ? benq : api;
}

// The group header in `bytes` a chain is taken to start at: 1-based, 0 when there is none.
[[nodiscard]] std::int64_t FindGroupHeader(std::span<const std::uint8_t> bytes);

// A block that ends its group and is not part of the image.
[[nodiscard]] bool IsStopBlock(std::span<const std::uint8_t> block);

[[nodiscard]] bool IsCredibleSize(std::int64_t size);

// Follows the chain of groups behind the header at `header_position`, handing every block of the
// image to `block` in source order. Returns the number of groups begun.
std::int64_t WalkBenqChain(SourceFile& source, std::int64_t header_position,
                           const std::function<void(std::span<const std::uint8_t>)>& block);

// Writes the chain's image under `name`; returns its size and whether it is credible.
ChainReport ExtractBenqStyle(EventSink& events, SourceFile& source, ImageSink& sink,
                             const FileName& name, std::int64_t header_position);

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "console/command_line.h"
#include "console/console.h"
#include "files/image_output.h"
#include "files/scan_window.h"
#include "files/source_file.h"

namespace romcarve {

inline constexpr std::string_view kBenqHeader =
    AsPattern("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0");
inline constexpr std::string_view kApiHeader =
    AsPattern("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0");
inline constexpr std::int64_t kGroupSize = 32768;

// The first BENQ header in `bytes`, else the first API header: 1-based, 0 when neither.
[[nodiscard]] std::int64_t FindGroupHeader(std::span<const std::uint8_t> bytes);

// A block that ends its group and is not part of the image.
[[nodiscard]] bool IsStopBlock(std::span<const std::uint8_t> block);

[[nodiscard]] bool IsCredibleSize(std::int64_t size);

// Follows the chain of groups behind the header at `header_position`, handing every block of the
// image to `block` in source order. Returns the number of groups begun.
std::int64_t WalkBenqChain(SourceFile& source, std::int64_t header_position,
                           const std::function<void(std::span<const std::uint8_t>)>& block);

struct BenqResult {
  std::int64_t groups = 0;
  int exit_status = 0;
};

// Writes the chain's image under `name` and reports its size.
BenqResult ExtractBenqStyle(Console& console, SourceFile& source, ImageSink& sink,
                            const FileName& name, std::int64_t header_position);

}  // namespace romcarve

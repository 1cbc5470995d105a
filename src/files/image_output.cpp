/*
 * Copies a stretch of the source to the output, in order, through one 16384-byte buffer.
 */
#include "files/image_output.h"

#include <array>

namespace romcarve {

void CopyBlocks(SourceFile& source, ImageOutput& output, std::int64_t start, std::int64_t size) {
  constexpr std::int64_t kBlock = 16384;
  std::array<std::uint8_t, kBlock> block{};
  // Goes in whole blocks: a size of 20000 copies two, 32768 bytes, and zero copies none.
  for (std::int64_t offset = 0; offset < size; offset += kBlock) {
    source.ReadAt(start + offset, block);
    output.WriteNext(block);
  }
}

}  // namespace romcarve

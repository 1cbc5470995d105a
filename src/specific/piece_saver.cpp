/*
 * Settles a piece's length by looking for the end marker where each candidate size would end, and
 * hands a decided piece on to be written as an image.
 */
#include "specific/piece_saver.h"

#include <vector>

#include "scan/literal.h"

namespace romcarve {

std::optional<std::int64_t> ChoosePieceSize(SourceFile& source, std::string_view end_marker,
                                            std::int64_t start, std::string_view identification) {
  if (start < 1) return std::nullopt;
  const auto marker_length = static_cast<std::int64_t>(end_marker.size());
  std::vector<std::uint8_t> marker(end_marker.size());
  std::vector<std::uint8_t> trailer(kTrailerSize);
  std::optional<std::int64_t> chosen;
  for (const std::int64_t size : kPieceSizes) {
    // Positions count from 1: with start 1, size 65536 and a 4-byte marker this gives 65533, so
    // the marker fills 65533 to 65536.
    const std::int64_t marker_position = start + size - marker_length;
    if (marker_position > source.FileLength()) continue;
    source.ReadAt(marker_position, marker);
    if (FindFirst(marker, end_marker) != 1) continue;
    // A later match overwrites this, so matches at 2^16 and 2^18 without an identification give
    // 2^18.
    chosen = size;
    source.ReadAt(start + size, trailer);
    // The smallest candidate never ends the walk: a larger one may still match.
    if (size != kPieceSizes.front() && FindFirst(trailer, identification) > 0) break;
  }
  return chosen;
}

void SavePiece(EventSink& events, SourceFile& source, ImageSink& sink, const Piece& piece) {
  WriteImage(events, source, sink, {ImageKind::kSpecific, piece.row, piece.start, piece.name},
             piece.size);
}

}  // namespace romcarve

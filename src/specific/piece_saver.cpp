#include "specific/piece_saver.h"

#include <vector>

#include "console/exit_status.h"
#include "files/scan_window.h"

namespace romcarve {

namespace {

constexpr std::int64_t kTrailerSize = 18000;

}  // namespace

std::optional<std::int64_t> ChoosePieceSize(SourceFile& source, std::string_view end_marker,
                                            std::int64_t start, std::string_view identification) {
  if (start < 1) return std::nullopt;
  const auto marker_length = static_cast<std::int64_t>(end_marker.size());
  std::vector<std::uint8_t> marker(end_marker.size());
  std::vector<std::uint8_t> trailer(kTrailerSize);
  std::optional<std::int64_t> chosen;
  for (int q = 1; q <= 6; ++q) {
    const std::int64_t size = std::int64_t{1} << (q + 15);
    const std::int64_t marker_position = start + size - marker_length;
    if (marker_position > source.FileLength()) continue;
    source.ReadAt(marker_position, marker);
    if (FindFirst(marker, end_marker) != 1) continue;
    chosen = size;
    source.ReadAt(start + size, trailer);
    // The smallest candidate never ends the walk: a larger one may still match.
    if (q >= 2 && FindFirst(trailer, identification) > 0) break;
  }
  return chosen;
}

void SavePiece(Console& console, SourceFile& source, ImageSink& sink, const Piece& piece) {
  if (piece.size % 16384 != 0) {
    console.SetColor(palette::kLightRed);
    console.PrintLine("Internal ERROR 2: Image length not dividable by 16384");
    throw InternalError();
  }
  const auto output =
      sink.Create(source, {ImageKind::kSpecific, piece.row, piece.start, piece.name});
  CopyBlocks(source, *output, piece.start, piece.size);
  output->Commit();
  console.SetColor(palette::kLightGreen);
  console.PrintLine("A piece of firmware has been saved to " + piece.name.shown);
}

}  // namespace romcarve

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "files/image_sink.h"
#include "files/names.h"
#include "files/source_file.h"
#include "report/events.h"

namespace romcarve {

// A piece decided on: source positions start to start + size - 1, to be saved under `name`.
struct Piece {
  int row = 0;  // the specific type, 1 to 6
  std::int64_t start = 0;
  std::int64_t size = 0;
  FileName name;
};

// The sizes a piece may have, smallest first: 2^16 to 2^21 bytes.
inline constexpr std::array<std::int64_t, 6> kPieceSizes = {
    std::int64_t{1} << 16, std::int64_t{1} << 17, std::int64_t{1} << 18,
    std::int64_t{1} << 19, std::int64_t{1} << 20, std::int64_t{1} << 21};

// How many bytes behind a candidate's end are searched for the identification string.
inline constexpr std::int64_t kTrailerSize = 18000;

// Walks the candidate sizes from `start`: the last one whose end marker matches, stopping early at
// one of 2^17 bytes or more with the identification string in the trailer behind it. None when no
// marker matches, or when the piece would begin before the source does.
[[nodiscard]] std::optional<std::int64_t> ChoosePieceSize(SourceFile& source,
                                                          std::string_view end_marker,
                                                          std::int64_t start,
                                                          std::string_view identification);

// Writes the piece under its name.
void SavePiece(EventSink& events, SourceFile& source, ImageSink& sink, const Piece& piece);

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/command_line.h"
#include "console/console.h"
#include "files/image_output.h"
#include "files/source_file.h"

namespace romcarve {

// A piece decided on: source positions start to start + size - 1, to be saved under `name`.
struct Piece {
  int row = 0;  // the specific type, 1 to 6
  std::int64_t start = 0;
  std::int64_t size = 0;
  FileName name;
};

// Walks the candidate sizes 2^16 to 2^21 from `start`: the last one whose end marker matches,
// stopping early at one of 2^17 bytes or more with the identification string in the 18000 bytes
// behind it. None when no marker matches, or when the piece would begin before the source does.
[[nodiscard]] std::optional<std::int64_t> ChoosePieceSize(SourceFile& source,
                                                          std::string_view end_marker,
                                                          std::int64_t start,
                                                          std::string_view identification);

// Writes the piece under its name and says so.
void SavePiece(Console& console, SourceFile& source, ImageSink& sink, const Piece& piece);

}  // namespace romcarve

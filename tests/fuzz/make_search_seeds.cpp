// Writes the search fuzzer's seed corpus: make_search_seeds DIRECTORY
// Sources of every ending a search can have, laid out on one filler byte so that the fuzzer's run
// escape (see search_fuzzer.cpp) makes each a few hundred bytes: generic images of each form,
// pieces of specific types, too many pieces, BENQ-style chains with stop blocks and one that
// runs past the end of its source.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "samples/sample_builder.h"

namespace {

namespace s = romcarve::samples;
using s::Bytes;

constexpr std::uint8_t kFill = 0x90;

struct Layout {
  Bytes bytes;
  explicit Layout(std::size_t size) : bytes(size, kFill) {}
  Layout& At(std::size_t offset, std::string_view text) {
    s::Put(bytes, offset, text);
    return *this;
  }
};

// Runs of 16 or more equal bytes as escapes: "\xA5\x5A", a 16-bit little-endian count of 8-byte
// units, the byte.
Bytes Encode(const Bytes& source) {
  Bytes encoded;
  std::size_t at = 0;
  while (at < source.size()) {
    std::size_t run = 1;
    while (at + run < source.size() && source[at + run] == source[at] &&
           run < std::size_t{8} * 65535)
      ++run;
    if (run >= 16) {
      const std::size_t units = run / 8;
      encoded.insert(encoded.end(), {0xA5, 0x5A, static_cast<std::uint8_t>(units & 0xFF),
                                     static_cast<std::uint8_t>(units >> 8), source[at]});
      at += units * 8;
    } else {
      encoded.push_back(source[at++]);
    }
  }
  return encoded;
}

// A generic image of `size` bytes ending at `end` (0-based, one past it).
Layout& Generic(Layout& layout, std::size_t end, std::size_t size, int form) {
  for (std::size_t bank = 65536; bank <= size; bank *= 2)
    layout.At(end - bank, std::string_view("\x02\x00\x2E\x02", 4));
  if (form == 1) layout.At(end - 8, "LITEONIT");
  if (form == 2) layout.At(end - 8, "PORATION");
  if (form == 3) layout.At(end, std::string_view("OTIS\0\0\0\0", 8));
  return layout;
}

Layout& Piece(Layout& layout, std::size_t start, int row, std::size_t size) {
  layout.At(start + (row == 6 ? 674 : 0), s::StartPattern(row));
  return layout.At(start + size - 4, s::EndMarker(row));
}

// `groups` groups from `start` on, the next header 100 bytes behind each; `stop` names the block
// (1 or 2) of the second group that is a stop block, 0 for none.
Layout& Chain(Layout& layout, std::size_t start, int groups, bool api, int stop) {
  std::size_t at = start;
  for (int group = 0; group < groups; ++group) {
    layout.At(at, s::GroupHeader(api));
    if (group == 1 && stop != 0)
      layout.At(at + 30 + static_cast<std::size_t>(stop - 1) * 16384, " two");
    layout.At(at + 30, "DATA");
    at += 30 + 32768 + 100;
  }
  return layout;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_search_seeds DIRECTORY\n";
    return 2;
  }
  std::vector<std::pair<std::string, Bytes>> seeds;
  const auto add = [&](const std::string& name, const Layout& layout) {
    seeds.emplace_back(name, Encode(layout.bytes));
  };
  {
    Layout layout(200000);
    add("generic-1", Generic(layout, 3000 + 131072, 131072, 1));
  }
  {
    Layout layout(100000);
    add("generic-2", Generic(layout, 90000, 65536, 2));
  }
  {
    Layout layout(150000);
    add("generic-3", Generic(layout, 120000, 65536, 3));
  }
  {
    // A signature too near the start for an image, and an image behind it.
    Layout layout(200000);
    layout.At(50000, "LITEONIT");
    add("generic-near-start", Generic(layout, 190000, 65536, 1));
  }
  {
    Layout layout(400000);
    Piece(layout, 2000, 1, 65536);
    Piece(layout, 90000, 2, 131072).At(90000 + 131072 + 10, s::Identification(2));
    add("pieces", Piece(layout, 240000, 6, 131072));
  }
  {
    Layout layout(12 * 70000 + 1000);
    for (std::size_t i = 0; i < 12; ++i) Piece(layout, i * 70000 + 500, 1, 65536);
    add("too-many", layout);
  }
  for (int stop = 0; stop <= 2; ++stop) {
    Layout layout(5 * 33000 + 4000);
    add("benq-stop-" + std::to_string(stop), Chain(layout, 2000, 4, false, stop));
  }
  {
    // Its last group runs past the end of the source; a piece stands before it.
    Layout layout(120000);
    Piece(layout, 100, 3, 65536);
    add("api-past-end", Chain(layout, 70000, 2, true, 0));
  }
  {
    Layout layout(4);
    add("tiny", layout);
  }

  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}

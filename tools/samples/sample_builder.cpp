/*
 * Builds byte buffers in memory by laying fixed patterns over pseudo-random filler, and joins such
 * buffers into larger ones. Filler supplies the background, and the image, piece and program
 * builders then overwrite parts of it through Put, which never changes a buffer's length. The
 * three pattern tables share one index, row minus one, so entries at the same position belong
 * together. Nothing here keeps state between calls: the same arguments give the same bytes.
 */
#include "samples/sample_builder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace romcarve::samples {

namespace {

template <std::size_t N>
constexpr std::string_view Raw(const char (&bytes)[N]) {
  // N counts the literal's closing zero, which is dropped, while zeros inside stay. Built from a
  // plain pointer, the view of "\x02\x00\x5B\xD9" would end after one byte instead of four.
  return {bytes, N - 1};
}

constexpr std::array<std::string_view, 6> kStartPatterns = {
    Raw("\x02\x00\x5B\xD9"), Raw("\x02\x42\x98\xC6"), Raw("\x00\x00\x05\xF4"),
    Raw("\x02\x41\xBC\xC6"), Raw("\x02\x4F\x55\x02"), Raw("LITE-ON LTR-BOOT"),
};
constexpr std::array<std::string_view, 6> kEndMarkers = {
    Raw("\x00\x00\x00\x46"), Raw("\xFF\xFF\xFF\xFF"), Raw("\xFF\xFF\xFF\xFF"),
    Raw("\xFF\xFF\xFF\xFF"), Raw("\x00\x00\x00\x59"), Raw("\xFF\xFF\xFF\xFF"),
};
constexpr std::array<std::string_view, 6> kIdentifications = {"",       "ILETNO", "LTR-BOOT",
                                                              "ILETNO", "ILETO",  "LTR-BOOT"};

std::size_t RowIndex(int row) {
  if (row < 1 || row > 6) throw std::invalid_argument("specific type rows are 1 to 6");
  return static_cast<std::size_t>(row - 1);
}

}  // namespace

Bytes Filler(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top eight bits modulo 127 give 0 to 126, so bytes run from 0x80 to 0xFE. 0xFF cannot
    // occur, which keeps the FF FF FF FF end marker out of filler.
    byte = static_cast<std::uint8_t>(0x80 + (state >> 24) % 0x7F);
  }
  return bytes;
}

void Put(Bytes& into, std::size_t offset, std::string_view bytes) {
  if (offset + bytes.size() > into.size()) throw std::out_of_range("pattern past the end");
  std::copy(bytes.begin(), bytes.end(), into.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes GenericImage(std::int64_t size, int form, std::uint32_t seed) {
  if (size < 65536 || (size & (size - 1)) != 0) {
    throw std::invalid_argument("a generic image is a power of two of 65536 bytes or more");
  }
  const auto length = static_cast<std::size_t>(size);
  Bytes image = Filler(length, seed);
  // For 262144 bytes the headers land at 196608, 131072 and 0. The last offset is 0 only because
  // the size is a power of two.
  for (std::int64_t bank = 65536; bank <= size; bank *= 2) {
    Put(image, static_cast<std::size_t>(size - bank), Raw("\x02\x00\x2E\x02"));
  }
  if (form == 1) Put(image, length - 8, "LITEONIT");
  if (form == 2) Put(image, length - 8, "PORATION");
  return image;
}

Bytes OtisSignature() { return {'O', 'T', 'I', 'S', 0, 0, 0, 0}; }

Bytes SpecificPiece(int row, std::int64_t size, std::uint32_t seed) {
  const std::size_t index = RowIndex(row);
  const auto length = static_cast<std::size_t>(size);
  Bytes piece = Filler(length, seed);
  Put(piece, row == 6 ? 674 : 0, kStartPatterns[index]);
  // A size too short for the start pattern has already thrown in Put, so this subtraction cannot
  // wrap below zero.
  Put(piece, length - 4, kEndMarkers[index]);
  return piece;
}

std::string_view StartPattern(int row) { return kStartPatterns[RowIndex(row)]; }
std::string_view EndMarker(int row) { return kEndMarkers[RowIndex(row)]; }
std::string_view Identification(int row) { return kIdentifications[RowIndex(row)]; }

// "MZ", one 512-byte page with a 4-paragraph header, no relocations, the stub at 0x40 printing
// its text with INT 21h and ending the program; e_lfanew 0: no Windows part.
constexpr std::string_view kDosProgramFront =
    Raw("MZ\x80\0\x01\0\0\0\x04\0\x10\0\xff\xff\0\0"
        "\xb8\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0"
        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
        "\x0e\x1f\xba\x0e\0\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
        "This program cannot be run in DOS mode.\r\r\n$"
        "\0\0\0\0\0\0\0");
static_assert(kDosProgramFront.size() == 128);

std::string_view DosProgramFront() { return kDosProgramFront; }

// An updater shorter than 128 bytes makes Put throw, and so does a ProgramStub of such a size.
void MakeProgram(Bytes& updater) { Put(updater, 0, DosProgramFront()); }

Bytes ProgramStub(std::size_t size) {
  Bytes stub = Filler(size, 99);
  MakeProgram(stub);
  return stub;
}

std::string_view GroupHeader(bool api) {
  // Both texts have 18 characters, and the 12 zeros that Raw keeps bring each header to 30 bytes.
  return api ? Raw("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0")
             : Raw("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0");
}

Bytes BenqGroup(bool api, const Bytes& content) {
  const std::string_view header = GroupHeader(api);
  Bytes group;
  group.reserve(header.size() + content.size());
  group.assign(header.begin(), header.end());
  group.insert(group.end(), content.begin(), content.end());
  return group;
}

}  // namespace romcarve::samples

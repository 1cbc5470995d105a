#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// Synthetic updaters for the demo and the tests: no vendor firmware, only the byte patterns the
// tool looks for, placed in filler that holds none of them.
namespace romcarve::samples {

using Bytes = std::vector<std::uint8_t>;

// Deterministic bytes from 0x80 to 0xFE: no pattern, marker, header or stop word the tool knows
// starts with any of them.
[[nodiscard]] Bytes Filler(std::size_t size, std::uint32_t seed = 1);

// Overwrites `into` at `offset` with `bytes`.
void Put(Bytes& into, std::size_t offset, std::string_view bytes);

[[nodiscard]] Bytes Concat(std::initializer_list<Bytes> parts);

// A generic image of `size` bytes (a power of two of 65536 or more) with a valid bank header at
// every candidate start measured back from its end. Forms 1 and 2 end in their signature text;
// form 3 holds none: follow it with OtisSignature().
[[nodiscard]] Bytes GenericImage(std::int64_t size, int form, std::uint32_t seed = 7);
[[nodiscard]] Bytes OtisSignature();

// A piece of specific type `row` (1 to 6) of `size` bytes: its start pattern at the beginning
// (row 6: its text at offset 674) and its end marker in its last four bytes.
[[nodiscard]] Bytes SpecificPiece(int row, std::int64_t size, std::uint32_t seed = 11);
[[nodiscard]] std::string_view StartPattern(int row);
[[nodiscard]] std::string_view EndMarker(int row);
[[nodiscard]] std::string_view Identification(int row);

// The first 128 bytes of a DOS program, as every updater begins: its header and the stub that
// says it cannot run under DOS. It holds nothing the tool looks for.
[[nodiscard]] std::string_view DosProgramFront();

// Makes `updater` begin as a program does, its first bytes overwritten by DosProgramFront().
void MakeProgram(Bytes& updater);

// The front of a program as a self-extracting archive has one, a DOS front and filler, holding
// nothing the tool looks for: an archive appended to it (and its offsets moved, as `zip -A` does)
// makes the self-extracting updater many vendors ship.
[[nodiscard]] Bytes ProgramStub(std::size_t size = 4096);

// A BENQ-style group: its 30-byte header (BENQ, or API) and the 32768 bytes of `content`.
[[nodiscard]] Bytes BenqGroup(bool api, const Bytes& content);
[[nodiscard]] std::string_view GroupHeader(bool api);

}  // namespace romcarve::samples

/*
 * Converts between UTF-16 and bytes one code point at a time, sharing no state between calls.
 * Utf16 takes code points off the front of its input with DecodeOne and appends them through
 * PutUtf16; Utf8 joins surrogate pairs itself and appends through PutUtf8. Malformed input raises
 * nothing in either direction.
 */
#include "files/utf16_windows.h"

#include <cstdint>

namespace romcarve {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void PutUtf8(std::string& out, char32_t code) {
  const auto put = [&](char32_t byte) { out += static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

void PutUtf16(std::wstring& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<wchar_t>(code);
  } else {
    // U+1F600 leaves 0xF600 after the subtraction: 0x3D goes into D83D, 0x200 into DE00.
    out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
    out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  }
}

// The code point at the start of `text` and how many bytes it takes; an unpaired surrogate's
// three bytes count as one. Bytes that begin none give U+FFFD, once for the longest start of a
// sequence that they make.
char32_t DecodeOne(std::string_view text, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  // Set before any check, so that even a bad byte is consumed and the loop in Utf16 ends.
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t needed = 0;
  char32_t code = 0;
  // Bounds for the second byte alone: E0 and F0 raise `low` against overlong forms, F4 lowers
  // `high` to stay within U+10FFFF. ED is not narrowed, which lets surrogates through.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t i = 1; i < needed; ++i) {
    if (i >= text.size() || byte(i) < low || byte(i) > high) return kReplacement;
    code = (code << 6) | (byte(i) & 0x3F);
    // Counts accepted bytes only: E2 82 41 gives one U+FFFD for two bytes, and 41 is decoded next.
    length = i + 1;
    low = 0x80;
    high = 0xBF;
  }
  return code;
}

}  // namespace

std::wstring Utf16(std::string_view text) {
  std::wstring wide;
  // Enough for any input, as no byte yields more than one unit.
  wide.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = 0;
    PutUtf16(wide, DecodeOne(text, length));
    text.remove_prefix(length);
  }
  return wide;
}

std::string Utf8(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<std::uint16_t>(text[i]);
    if (IsHighSurrogate(code) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<std::uint16_t>(text[i + 1]))) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; `++i` consumes the low half.
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
    }
    PutUtf8(narrow, code);
  }
  return narrow;
}

}  // namespace romcarve

// Names go between UTF-16 and the tool's bytes without loss, unpaired surrogates included.
#include <gtest/gtest.h>

#include <string>

#include "files/utf16_windows.h"

namespace romcarve {
namespace {

// Checks both directions for each name. A surrogate pair is one code point of four bytes: D83D
// DCBE is U+1F4BE, or F0 9F 92 BE. An unpaired surrogate is encoded like any other three-byte
// value, so D800 becomes ED A0 80.
TEST(Wtf8, EveryUtf16NameComesBackUnchanged) {
  const struct {
    const char* label;
    std::wstring wide;
    std::string bytes;
  } cases[] = {
      {"ASCII", L"fw.bin", "fw.bin"},
      {"two and three bytes", L"caf\u00e9\u20ac", "caf\xC3\xA9\xE2\x82\xAC"},
      {"a pair is one code point", {L'a', wchar_t(0xD83D), wchar_t(0xDCBE)}, "a\xF0\x9F\x92\xBE"},
      {"unpaired high surrogate",
       {L'a', wchar_t(0xD800), L'b'},
       "a\xED\xA0\x80"
       "b"},
      {"unpaired low surrogate", {wchar_t(0xDFFF), L'.'}, "\xED\xBF\xBF."},
      {"high surrogate at the end", {L'x', wchar_t(0xDBFF)}, "x\xED\xAF\xBF"},
      {"low before high is no pair",
       {wchar_t(0xDC00), wchar_t(0xD800)},
       "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Utf8(c.wide), c.bytes);
    EXPECT_EQ(Utf16(c.bytes), c.wide);
  }
}

// Only the way to UTF-16 is checked, as the original bytes cannot be recovered from U+FFFD. A
// valid beginning that is cut short gives one replacement: E2 82 before z becomes U+FFFD and z.
// Bytes that cannot start or continue a sequence give one each, so C0 AF becomes two.
TEST(Wtf8, BytesOfNoCodePointBecomeReplacementCharacters) {
  const struct {
    const char* label;
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"a lone continuation byte", "a\x80z", L"a\uFFFDz"},
      {"an overlong form", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"a sequence cut short", "\xE2\x82z", L"\uFFFDz"},
      {"a sequence cut off by the end", "z\xF0\x9F\x92", L"z\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"no lead byte at all", "\xFF", L"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Utf16(c.bytes), c.wide);
  }
}

}  // namespace
}  // namespace romcarve

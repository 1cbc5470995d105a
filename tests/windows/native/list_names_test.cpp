// Names in the list mode's JSON as Windows gives them: UTF-16, in which an unpaired surrogate
// has no UTF-8 form. Such a name is shown replaced and given as its WTF-8 bytes beside, as a
// name that is not UTF-8 is elsewhere.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native.h"
#include "samples/sample_builder.h"

namespace romcarve {
namespace {

namespace s = samples;

// Two pieces: the second goes to the numbered name.
s::Bytes TwoPieces() {
  s::Bytes trailer = s::Filler(25000, 40);
  s::Put(trailer, 10, s::Identification(1));
  return s::Concat({s::Filler(30000, 1), s::SpecificPiece(1, 131072), trailer,
                    s::SpecificPiece(2, 131072), s::Filler(25000, 41)});
}

std::vector<int> BytesOf(const std::string& text) {
  std::vector<int> bytes;
  for (const char c : text) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

const std::string kReplaced3 = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

TEST(WindowsListNames, UnpairedSurrogatesAreGivenAsTheirWtf8Bytes) {
  native::TempDir dir;
  dir.Write(L"fw.exe", TwoPieces());
  const struct {
    const char* label;
    std::wstring target;
    std::string file;        // as the JSON shows it
    std::string file_bytes;  // empty: no file_bytes, the name is UTF-8
    std::string second;      // the numbered name
  } cases[] = {
      {"unpaired high surrogate last",
       {L'f', L'w', wchar_t(0xD800)},
       "fw" + kReplaced3,
       "fw\xED\xA0\x80",
       "fw1"},
      {"unpaired low surrogate inside",
       {L'f', wchar_t(0xDC01), L'.', L'b', L'i', L'n'},
       "f" + kReplaced3 + ".bin",
       "f\xED\xB0\x81.bin",
       "f" + kReplaced3 + ".bi1"},
      {"a pair is UTF-8",
       {L'f', L'w', wchar_t(0xD83D), wchar_t(0xDCBE)},
       "fw\xF0\x9F\x92\xBE",
       "",
       "fw1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const native::Run run =
        native::RunCaptured({L"--list", L"--json", L"fw.exe", c.target}, dir.path());
    ASSERT_EQ(run.status, 0u) << run.out;
    const auto images = nlohmann::json::parse(run.out)["images"];
    ASSERT_EQ(images.size(), 2u) << run.out;
    EXPECT_EQ(images[0]["file"], c.file);
    if (c.file_bytes.empty()) {
      EXPECT_FALSE(images[0].contains("file_bytes"));
      EXPECT_FALSE(images[0].contains("name_bytes"));
    } else {
      EXPECT_EQ(images[0]["file_bytes"], BytesOf(c.file_bytes));
      std::string shown = c.file_bytes;
      for (char& ch : shown) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
      EXPECT_EQ(images[0]["name_bytes"], BytesOf(shown));
    }
    // The numbered name replaces the last character, an unpaired surrogate as any other.
    EXPECT_EQ(images[1]["file"], c.second);
    EXPECT_EQ(images[1].contains("file_bytes"), c.second.find('\xEF') != std::string::npos);

    // The text listing prints the name's bytes as they are, as for any name.
    const native::Run text = native::RunCaptured({L"--list", L"fw.exe", c.target}, dir.path());
    EXPECT_EQ(text.status, 0u);
    const std::string checksum_line_end =
        "  " + (c.file_bytes.empty() ? c.file : c.file_bytes) + "\n";
    EXPECT_NE(text.out.find(checksum_line_end), std::string::npos) << text.out;
  }
}

TEST(WindowsListNames, ASourceNameWithAnUnpairedSurrogate) {
  native::TempDir dir;
  const native::Run run = native::RunCaptured(
      {L"--list", L"--json", {L'u', L'p', wchar_t(0xDFFF), L'.', L'e', L'x', L'e'}}, dir.path());
  EXPECT_EQ(run.status, 53u) << run.out;
  const auto source = nlohmann::json::parse(run.out)["source"];
  EXPECT_EQ(source["file"], "up" + kReplaced3 + ".exe");
  EXPECT_EQ(source["file_bytes"], BytesOf("up\xED\xBF\xBF.exe"));
  EXPECT_EQ(source["name_bytes"], BytesOf("UP\xED\xBF\xBF.EXE"));
}

}  // namespace
}  // namespace romcarve

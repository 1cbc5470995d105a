// Every output pipes cleanly into a reader of the locale's character set, and ends its lines as
// its readers expect.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"
#include "support/harness.h"

// Windows has no locale variables, and keeps the code page 437 bytes.
#ifndef ROMCARVE_WINDOWS_BINARY
namespace romcarve {
namespace {

using test::RunResult;

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool IsStrictUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t point = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3, point = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F;
    } else if (lead >= 0x80) {
      return false;
    }
    if (at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    at += length;
  }
  return true;
}

// The C locale's bytes of a text printed under a UTF-8 one: the banner's quotation marks are
// the code page 437 characters there.
std::string InCodePage437(std::string text) {
  for (const auto& [utf8, byte] : {std::pair<std::string_view, char>{"\u00bb", '\xAF'},
                                   std::pair<std::string_view, char>{"\u00ab", '\xAE'}}) {
    for (std::size_t at = 0; (at = text.find(utf8, at)) != std::string::npos; ++at) {
      text.replace(at, utf8.size(), 1, byte);
    }
  }
  return text;
}

TEST(LocaleText, EveryOutputIsUtf8UnderAUtf8LocaleAndTheSameBytesElse) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    bool cr_lf;  // the single run's convention for its redirected lines
  };
  const std::vector<Case> cases = {
      {"a single run", {"fw.exe", "out.bin"}, true},
      {"a single run that fails", {"missing.exe", "out.bin"}, true},
      {"the usage of a single run", {}, true},
      {"the credits", {"/thanx"}, true},
      {"--help", {"--help"}, false},
      {"/?", {"/?"}, false},
      {"--version", {"--version"}, false},
      {"a command line that cannot run", {"--bogus"}, false},
      {"the list mode", {"--list", "fw.exe"}, false},
      {"the list mode that fails", {"--list", "missing.exe"}, false},
      {"the list mode in JSON", {"--list", "--json", "fw.exe"}, false},
      {"the batch", {"--batch", "out", "src"}, false},
      {"the batch in JSON", {"--batch", "--json", "out", "src"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = [&](const std::vector<std::string>& env) {
      test::TempDir dir;
      dir.Write("fw.exe", test::Pieces(2));
      dir.Write("src/fw.exe", test::Pieces(1));
      return test::RunBinary(c.args, dir.path(), env);
    };
    const RunResult utf8 = run({"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    const RunResult plain = run({"LANG=C", "LC_ALL=C"});
    EXPECT_FALSE(utf8.out.empty() && utf8.err.empty());
    EXPECT_TRUE(IsStrictUtf8(utf8.out)) << utf8.out;
    EXPECT_TRUE(IsStrictUtf8(utf8.err)) << utf8.err;
    EXPECT_EQ(plain.out, InCodePage437(utf8.out));
    EXPECT_EQ(plain.err, utf8.err);
    EXPECT_EQ(plain.status, utf8.status);
    const std::vector<std::string> lines = test::SplitLines(utf8.out, "\n");
    for (const std::string& line : lines) {
      EXPECT_EQ(line.ends_with('\r'), c.cr_lf) << line;
      EXPECT_EQ(line.find('\r', 0), c.cr_lf ? line.size() - 1 : std::string::npos) << line;
    }
    EXPECT_TRUE(utf8.out.empty() || utf8.out.ends_with('\n'));
    EXPECT_EQ(utf8.err.find('\r'), std::string::npos);
  }
}

}  // namespace
}  // namespace romcarve
#endif

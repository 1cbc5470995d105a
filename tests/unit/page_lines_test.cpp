// The page shows a run's lines in their colours without reading escape sequences: each line, and
// its colour, is the one a terminal in colour shows for the same run.
#include "print/page_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"
#include "samples/sample_builder.h"
#include "support/harness.h"
#include "support/memory_os.h"

namespace romcarve::test {
namespace {

namespace s = samples;

// Common form for both consoles' output: stream 1 is standard output, 2 standard error, and colour
// is a palette number or -1 for none.
struct Line {
  int stream = 0;
  int colour = -1;
  std::string text;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) {
  *os << line.stream << " " << line.colour << " \"" << line.text << "\"";
}

// The palette number of an SGR foreground code, as the terminal shows it.
int PaletteNumber(int sgr) {
  // The index is the palette number. Red and blue trade places between the two numberings: palette
  // 1 is code 34 and palette 4 is code 31.
  constexpr std::array<int, 16> kForeground = {30, 34, 32, 36, 31, 35, 33, 37,
                                               90, 94, 92, 96, 91, 95, 93, 97};
  for (std::size_t i = 0; i < kForeground.size(); ++i) {
    if (kForeground[i] == sgr) return static_cast<int>(i);
  }
  // Any other code counts as no colour, the same -1 that a page line without colour carries.
  return -1;
}

std::vector<std::string> Arguments() { return {"--", "/d/FW.EXE", "/d/FIRM.BIN"}; }

void AddSource(MemoryOs& os, const std::optional<s::Bytes>& source) {
  os.AddDirectory("/d");
  // Without a source only the directory exists, so the run meets a missing file.
  if (source) os.AddFile("/d/FW.EXE", *source);
}

// The run's lines as a terminal in colour shows them.
std::vector<Line> OnTerminal(const std::optional<s::Bytes>& source) {
  // Each console gets a host of its own; otherwise the second run would find the FIRM.BIN left by
  // the first.
  MemoryOs os;
  AddSource(os, source);
  std::string out;
  std::string err;
  ConsoleStyle style;
  style.terminal = true;
  style.colour = true;
  style.utf8 = true;
  Console console = CapturingConsole(out, err, style);
  (void)Run(Arguments(), console, os);
  std::vector<Line> lines;
  for (const TerminalLine& line : ParseTerminal(out).lines) {
    // A Line has room for one colour, so a line in several would be compared by just part of what
    // it shows.
    EXPECT_TRUE(line.one_colour) << line.text;
    lines.push_back({1, PaletteNumber(line.colour), line.text});
  }
  for (const TerminalLine& line : ParseTerminal(err).lines) {
    lines.push_back({2, PaletteNumber(line.colour), line.text});
  }
  return lines;
}

std::vector<Line> OnThePage(const std::optional<s::Bytes>& source) {
  MemoryOs os;
  AddSource(os, source);
  // Lines are kept apart by stream and joined after the run, output first, to match the order in
  // OnTerminal. How the streams interleave is therefore not compared.
  std::vector<Line> out;
  std::vector<Line> err;
  Console console = PageConsole([&](int stream, int colour, std::string_view text) {
    (stream == 2 ? err : out).push_back({stream, colour, std::string(text)});
  });
  (void)Run(Arguments(), console, os);
  out.insert(out.end(), err.begin(), err.end());
  return out;
}

TEST(PageLines, AreTheColourTerminalsLines) {
  const struct {
    const char* name = "";
    std::optional<s::Bytes> source;
  } cases[] = {
      {"generic image", s::Concat({s::Filler(40000, 1), s::GenericImage(131072, 1)})},
      {"pieces", s::Concat({s::Filler(30000, 3), s::SpecificPiece(1, 65536, 1), s::Filler(9000, 4),
                            s::SpecificPiece(4, 65536, 2)})},
      {"nothing found", s::Filler(70000, 5)},
      {"no source", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Line> page = OnThePage(c.source);
    // Guards against two empty or nearly empty lists agreeing.
    EXPECT_GT(page.size(), 3U);
    EXPECT_EQ(page, OnTerminal(c.source));
  }
}

TEST(PageLines, StandardErrorsConsoleTakesNoColour) {
  std::vector<Line> lines;
  const Console page = PageConsole([&](int stream, int colour, std::string_view text) {
    lines.push_back({stream, colour, std::string(text)});
  });
  Console errors = page.OnStandardError();
  // Colour 4 is set before anything is printed, so it would show in the first line if this console
  // took it. Both lines must arrive on stream 2 with -1.
  errors.SetColor(4);
  errors.PrintRecord("a record");
  errors.Diagnostic("a diagnostic");
  EXPECT_EQ(lines, (std::vector<Line>{{2, -1, "a record"}, {2, -1, "a diagnostic"}}));
}

}  // namespace
}  // namespace romcarve::test

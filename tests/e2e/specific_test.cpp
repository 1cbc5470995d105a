// Whole runs through the second pass: pieces of the specific types under numbered names, the
// BENQ-style chain and the closing summary. Every run is compared byte for byte: what it printed,
// its exit status, each file it wrote against the source ranges it must hold, and the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

// Unit of the piece sizes below, which are 1, 2, 4, 8 or 32 times this value. Offsets are chosen
// against it as well, so a change here would move the end markers that are placed by plain
// numbers, such as the one in RowSixText.
constexpr std::size_t k64K = 65536;
// A chain group carries two of these blocks behind its header, which gives the 32768 bytes per
// group that BenqLines counts with.
constexpr std::size_t kBlock = 16384;

const std::string kCongratulations = "Congratulations! The file is extracted.";
// ExpectedErr looks for this exact text as a whole line, so a scenario that runs out of names must
// list it as an entry of its own.
const std::string kTooMany =
    "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
    "is 10. Please consider getting a whole new and better firmware file!";

// Does for a vector built at run time what the braced Crlf calls do for fixed lines; an empty
// vector gives an empty text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Everything up to the start of the second pass, for the source FW.EXE.
std::string SecondPassStart() {
  // ExpectRun compares this text as the start of the output, so a scenario's source must hold
  // nothing that the first pass accepts. The source is read twice, once per pass, hence the two
  // "Reading" lines.
  return Banner() +
         Crlf({"Reading FW.EXE", "No generic firmware for new CD writer by Lite-ON found.",
               "Now trying to search for some specific supported types.", "Reading FW.EXE"});
}

// With an empty name this gives the bare prefix, by which ExpectedErr recognises the lines that
// report a saved piece.
std::string SavedTo(const std::string& name) {
  return "A piece of firmware has been saved to " + name;
}

// The leading blank in front of the count is part of the expected output. Scenarios that save a
// single piece expect kCongratulations instead, so the count here starts at 2.
std::vector<std::string> SeveralFiles(int count) {
  return {" " + std::to_string(count) + " binary files have been created.",
          "Usually, the last one is the newest. But be very careful!",
          "I shall take no responsibility for any hardware damage!",
          "This happens when more CD-writers' revisions are supported",
          "by a single EXE file. A wrong choice shouldn't damage anything."};
}

// The size in these lines comes from the number of groups and not from the bytes written: 4 groups
// print 131072 even when a stop block leaves the file shorter.
std::vector<std::string> BenqLines(const std::string& name, std::size_t groups) {
  const std::string size = std::to_string(groups * 32768);
  // Two groups (65536 bytes) and four groups (131072 bytes) pass as credible; 1 group (32768) or 3
  // groups (98304) bring the warning. Chain ties the exit status to the same two counts, so both
  // places must change together.
  if (groups == 2 || groups == 4) {
    return {"BENQ or Similar Detected. Writing to " + name,
            "BENQ or Similar firmware is extracted. FileSize is " + size};
  }
  return {"BENQ or Similar Detected. Writing to " + name,
          "WARNING! File size " + size + " is not credible.",
          "I do not recommend flashing this file. The source EXE may be corrupted.",
          "You can e-mail me the exe file and I will probably include it's support."};
}

// Takes the first list by value, so a caller may pass its own list and assign the result back to
// it, as EachRowUnderItsOwnName does.
std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A source range; bytes behind the end of the source read as 0x00, as the tool reads them.
struct Span {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Joins the ranges in the order given, without sorting or merging them. This lets a BENQ-style
// image, whose blocks are separated by headers and gaps in the source, be described as a list of
// blocks.
Bytes Gather(const Bytes& source, const std::vector<Span>& spans) {
  Bytes bytes;
  for (const Span& span : spans) {
    for (std::size_t i = span.offset; i < span.offset + span.size; ++i) {
      // The zero matters to the chain that is cut short: its last spans reach past the end of the
      // source, and the expected file still has its full length.
      bytes.push_back(i < source.size() ? source[i] : std::uint8_t{0});
    }
  }
  return bytes;
}

// A source built front to back; every part gets its own filler.
class Layout {
 public:
  // Returns where the part begins, so that a scenario can name the range later without adding up
  // the sizes in front of it.
  std::size_t Append(const Bytes& part) {
    const std::size_t offset = bytes_.size();
    bytes_.insert(bytes_.end(), part.begin(), part.end());
    return offset;
  }
  // The seed moves on with each call, so two stretches of filler come from different seeds, and a
  // file cut from the wrong offset does not compare equal by repeated content.
  std::size_t Fill(std::size_t size) { return Append(s::Filler(size, ++seed_)); }
  // Grows the source by a whole piece with a body of its own. PutPiece, in contrast, changes bytes
  // that exist already and is the way to make pieces overlap.
  std::size_t Piece(int row, std::size_t size) {
    return Append(s::SpecificPiece(row, static_cast<std::int64_t>(size), ++seed_));
  }
  // A start pattern with its end marker `size` bytes on, over what is there already.
  void PutPiece(int row, std::size_t offset, std::size_t size) {
    // The range from offset to offset + size must lie inside what has been laid out so far. The
    // marker takes the last 4 bytes: a piece of 65536 at 100 has it at 65632, and the piece ends
    // at 65636.
    s::Put(bytes_, offset, s::StartPattern(row));
    s::Put(bytes_, offset + size - 4, s::EndMarker(row));
  }
  // Gives write access for single patterns and lets a finished scenario move the bytes out; after
  // such a move the layout is not used again.
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  std::uint32_t seed_ = 100;
};

// The scenarios fill this as an aggregate, in the order source, target, lines, status, files, so a
// new field belongs at the end or every braced initialiser shifts.
struct Scenario {
  Bytes source;
  std::string target = "out.bin";
  std::vector<std::string> lines;  // what follows the second "Reading" line
  int status = 0;
  // Keys are the names as they stand on disk, in the spelling of the typed target, while the names
  // in the lines are in upper case. An empty map means that nothing may be written.
  std::map<std::string, std::vector<Span>> files;  // each written file: the source ranges it holds
};

// Names that ran out before the tenth, because the target ends in a digit, come with the way to
// all ten on standard error; nothing else is said there.
std::string ExpectedErr(const Scenario& scenario) {
  // The saved names are read back from the expected lines, so a scenario need not state them
  // twice. BENQ lines start differently and are not counted.
  const std::string saved = SavedTo("");
  std::vector<std::string> names;
  for (const std::string& line : scenario.lines) {
    if (line.starts_with(saved)) names.push_back(line.substr(saved.size()));
  }
  const bool ran_out =
      std::find(scenario.lines.begin(), scenario.lines.end(), kTooMany) != scenario.lines.end();
  // Ten saved names mean the numbering was used in full and no hint is due. OUT5 gives five names
  // and OUT9 one, so both expect the hint, which ends with OUT9 as the last name used.
  if (!ran_out || names.size() >= 10) return "";
  // Taking the last name needs at least one saved line, so a scenario with kTooMany must also list
  // the pieces saved before it.
  return "romcarve: the numbered names ran out at " + names.back() +
         ": a target name whose last character is no digit allows ten pieces\n";
}

// Runs one scenario in a fresh directory and checks output, status, error text and files. The
// source is written in lower case while the lines show FW.EXE, so the upper-case printing is
// tested along the way.
void ExpectRun(const Scenario& scenario) {
  TempDir dir;
  Backdate(dir.Write("fw.exe", scenario.source));
  const auto before = CaptureTree(dir.path());
  const RunResult run = RunBinary({"fw.exe", scenario.target}, dir.path());
  EXPECT_EQ(run.out, SecondPassStart() + Lines(scenario.lines));
  EXPECT_EQ(run.status, scenario.status);
  EXPECT_EQ(run.err, ExpectedErr(scenario));

  auto after = CaptureTree(dir.path());
  // A fatal check, because the lookups by name in the next steps need the entry to exist.
  ASSERT_TRUE(after.contains("fw.exe"));
  EXPECT_EQ(after.at("fw.exe"), before.at("fw.exe")) << "the source changed";
  // The source is taken out after its own check, so that what remains is exactly what the run
  // created.
  after.erase("fw.exe");
  // Comparing the two lists of names catches a stray file as well as a missing one; the loop over
  // the expected files alone would not notice an extra one.
  std::vector<std::string> written;
  for (const auto& [name, state] : after) written.push_back(name);
  std::vector<std::string> expected;
  for (const auto& [name, spans] : scenario.files) expected.push_back(name);
  EXPECT_EQ(written, expected);
  for (const auto& [name, spans] : scenario.files) {
    // A missing file has already failed in the comparison of names; skipping it here keeps the
    // lookup from throwing and lets the other files still be compared.
    if (!after.contains(name)) continue;
    EXPECT_EQ(after.at(name).type, fs::file_type::regular) << name;
    EXPECT_TRUE(SameBytes(after.at(name).bytes, Gather(scenario.source, spans))) << name;
  }
}

struct NamedScenario {
  std::string name;
  // Holds a recipe and not a finished scenario: the source bytes, over 3 MiB in the largest case,
  // are made when the test runs and not when the cases are registered.
  std::function<Scenario()> build;
};

// GoogleTest finds this by overload and prints the case by its name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const NamedScenario& c, std::ostream* os) { *os << c.name; }

class SecondPassRun : public ::testing::TestWithParam<NamedScenario> {};

TEST_P(SecondPassRun, PrintsWritesAndExitsAsExpected) { ExpectRun(GetParam().build()); }

// The name becomes part of the test's full name, so it must be unique within its suite and hold
// only letters, digits and underscores.
const auto kCaseName = [](const auto& tested) { return tested.param.name; };

// --- the summary after the last window --------------------------------------------------------

Scenario NothingSaved(Layout layout, const std::string& rest) {
  // Exit status 1 goes with an empty file map, so ExpectRun also requires that the directory holds
  // nothing but the source afterwards.
  return {std::move(layout.bytes()), "out.bin", {"The file FW.EXE" + rest}, 1, {}};
}

// Each "LITEONIT" lies in a window of its own and has no bank header 64 KiB before its end.
Scenario SignatureHits(std::size_t hits, const std::string& rest) {
  Layout layout;
  layout.Fill(140000);
  for (std::size_t hit = 0; hit < hits; ++hit) {
    // Windows start 20000 bytes apart, so the hits at 70000, 90000 and 110000 fall into those from
    // 60000, 80000 and 100000. They lie mid-window, clear of the 38 bytes that neighbouring
    // windows share, so none is counted twice.
    s::Put(layout.bytes(), 70000 + hit * 20000, "LITEONIT");
  }
  return NothingSaved(std::move(layout), rest);
}

INSTANTIATE_TEST_SUITE_P(
    Outcome, SecondPassRun,
    ::testing::Values(
        NamedScenario{"NoSignatureHit",
                      [] {
                        // A start pattern whose piece fits nothing is silent.
                        Layout layout;
                        // The filler goes on far behind the pattern at 30000, so a 64 KiB
                        // candidate, which would end at 95536, lies inside the source and fails
                        // for want of an end marker, not for want of bytes.
                        layout.Fill(140000);
                        s::Put(layout.bytes(), 30000, s::StartPattern(5));
                        return NothingSaved(std::move(layout),
                                            " doesn't contain any Lite-ON Firmware. Sorry...");
                      }},
        NamedScenario{"OneSignatureHit",
                      [] {
                        return SignatureHits(1,
                                             " contains a typical string for firmware file, but "
                                             "it doesn't contain valid memory headers per 64 kB!");
                      }},
        NamedScenario{"TwoSignatureHits",
                      [] {
                        return SignatureHits(2,
                                             " contains 2 typical strings, but none of them fits "
                                             "to valid memory headers!");
                      }},
        NamedScenario{"ThreeSignatureHits",
                      [] {
                        return SignatureHits(3,
                                             " contains 3 typical strings, but none of them fits "
                                             "to valid memory headers!");
                      }},
        NamedScenario{"SourceShorterThanOneWindow",
                      [] {
                        Layout layout;
                        // One byte short of the 20000 by which windows advance. The group header
                        // at 100 is complete, so the expected message shows that no window was
                        // searched at all.
                        layout.Fill(19999);
                        s::Put(layout.bytes(), 100, s::GroupHeader(false));
                        return NothingSaved(std::move(layout),
                                            " doesn't contain any Lite-ON Firmware. Sorry...");
                      }},
        NamedScenario{"HeaderBehindTheLastWindow",
                      [] {
                        // The last window ends 38 bytes behind 20000; this header ends one later.
                        Layout layout;
                        // The filler runs on to 20100, so the header is whole in the source and is
                        // missed purely because of where the last window ends.
                        layout.Fill(20100);
                        s::Put(layout.bytes(), 20009, s::GroupHeader(false));
                        return NothingSaved(std::move(layout),
                                            " doesn't contain any Lite-ON Firmware. Sorry...");
                      }},
        NamedScenario{"OnePiece",
                      [] {
                        Layout layout;
                        layout.Fill(5000);
                        const std::size_t piece = layout.Piece(1, k64K);
                        layout.Fill(5000);
                        return Scenario{std::move(layout.bytes()),
                                        "out.bin",
                                        {SavedTo("OUT.BIN"), kCongratulations},
                                        0,
                                        {{"out.bin", {{piece, k64K}}}}};
                      }},
        NamedScenario{"TwoPieces",
                      [] {
                        Layout layout;
                        layout.Fill(5000);
                        // The piece ends at 5000 + 131072 = 136072, and the next starts 30000
                        // bytes later at 166072, well past the windows that the first piece
                        // covers.
                        const std::size_t first = layout.Piece(2, 131072);
                        layout.Fill(30000);
                        const std::size_t second = layout.Piece(5, k64K);
                        layout.Fill(3000);
                        return Scenario{
                            std::move(layout.bytes()),
                            "out.bin",
                            Join({SavedTo("OUT.BIN"), SavedTo("OUT.BI1")}, SeveralFiles(2)),
                            0,
                            {{"out.bin", {{first, 131072}}}, {"out.bi1", {{second, k64K}}}}};
                      }}),
    kCaseName);

// --- pieces and their names --------------------------------------------------------------------

// Row 1 at offset 5000 and row 2 at offset 100 of the first window; rows go in table order.
Scenario TwoRowsInOneWindow(const std::string& target, std::vector<std::string> lines, int status,
                            std::map<std::string, std::vector<Span>> files) {
  Layout layout;
  layout.Fill(200000);
  // Row 2 is at the lower offset, yet the callers expect the piece at 5000 under the first name:
  // names follow the order of the rows within a window, not the order of positions.
  layout.PutPiece(2, 100, k64K);
  layout.PutPiece(1, 5000, k64K);
  return {std::move(layout.bytes()), target, std::move(lines), status, std::move(files)};
}

// `count` pieces, one per window, alternating end markers so that none sizes another.
Scenario ManyPieces(const std::string& target, int count, const std::vector<std::string>& names,
                    const std::vector<std::string>& files) {
  Layout layout;
  Scenario scenario;
  scenario.target = target;
  layout.Fill(3000);
  // Pieces start 65536 + 9000 = 74536 bytes apart, at 3000, 77536, 152072 and so on, which is more
  // than a window's step, so no two share a window.
  for (int i = 0; i < count; ++i) {
    const std::size_t piece = layout.Piece(i % 2 == 0 ? 1 : 5, k64K);
    layout.Fill(9000);
    // The callers lay out one piece more than there are names. That last piece gets no file here
    // and is what brings the kTooMany line.
    if (static_cast<std::size_t>(i) < files.size()) {
      scenario.files[files[static_cast<std::size_t>(i)]] = {{piece, k64K}};
    }
  }
  for (const std::string& name : names) scenario.lines.push_back(SavedTo(name));
  scenario.lines.push_back(kTooMany);
  // Running out of names ends with status 2 although the earlier pieces have been written and
  // stay.
  scenario.status = 2;

  scenario.source = std::move(layout.bytes());
  return scenario;
}

// Row 6 text at source position `text_position`, with an end marker where its candidate of 64 KiB
// would end, and a row-1 piece further on.
Scenario RowSixText(std::size_t text_position) {
  Layout layout;
  layout.Fill(300000);
  // The pattern begins one byte in front of the text, hence the minus one; text_position must be
  // at least 1.
  s::Put(layout.bytes(), text_position - 1, s::StartPattern(6));
  // The candidate starts 675 bytes before the text and its marker fills the last 4 of 65536 bytes:
  // -675 + 65536 - 4 = 64857.
  s::Put(layout.bytes(), text_position + 64857, s::EndMarker(6));
  layout.PutPiece(1, 150000, k64K);
  Scenario scenario{std::move(layout.bytes()), "out.bin", {}, 0, {}};
  // At 675 the candidate starts at byte 0 and is saved. At 674 it would start at -1, before the
  // source, so it is dropped without a message and the row-1 piece takes the first name.
  if (text_position > 674) {
    scenario.lines = Join({SavedTo("OUT.BIN"), SavedTo("OUT.BI1")}, SeveralFiles(2));
    scenario.files = {{"out.bin", {{text_position - 675, k64K}}}, {"out.bi1", {{150000, k64K}}}};
  } else {
    scenario.lines = {SavedTo("OUT.BIN"), kCongratulations};
    scenario.files = {{"out.bin", {{150000, k64K}}}};
  }
  return scenario;
}

// A piece from `offset` ends 20009 + `behind` bytes after the fourth window's first position; a
// row-1 piece starts in the fourth window only.
Scenario SkipMargin(std::size_t behind) {
  // The fourth window starts at 60000. With behind = 0 the piece ends at 14473 + 65536 = 80009 and
  // the window is still searched; with 1 it ends at 80010 and the window is skipped.
  const std::size_t offset = 14473 + behind;
  Layout layout;
  layout.Fill(200000);
  layout.PutPiece(2, offset, k64K);
  // The third window ends at 60038, so a start at 60100 can be seen from the fourth window alone.
  // That makes this piece the sign of whether that window was searched.
  layout.PutPiece(1, 60100, k64K);
  Scenario scenario{std::move(layout.bytes()), "out.bin", {}, 0, {}};
  if (behind == 0) {
    scenario.lines = Join({SavedTo("OUT.BIN"), SavedTo("OUT.BI1")}, SeveralFiles(2));
    scenario.files = {{"out.bin", {{offset, k64K}}}, {"out.bi1", {{60100, k64K}}}};
  } else {
    scenario.lines = {SavedTo("OUT.BIN"), kCongratulations};
    scenario.files = {{"out.bin", {{offset, k64K}}}};
  }
  return scenario;
}

// A row-2 piece whose end marker matches at 128 KiB and at 256 KiB. Its identification string
// ends `past` bytes behind the 18000 bytes that follow the 128 KiB candidate: only inside them
// does it stop the walk there.
Scenario IdentificationAtTheTrailerEnd(std::size_t past) {
  constexpr std::size_t kStart = 3000;
  const std::string_view identification = s::Identification(2);
  Layout layout;
  layout.Fill(300000);
  layout.PutPiece(2, kStart, 131072);
  // Writes the same start pattern again and adds a second end marker, so the one start has two
  // sizes that fit.
  layout.PutPiece(2, kStart, 262144);
  // The candidate ends at 3000 + 131072 = 134072 and its trailer at 152072. With past = 0 the
  // string ends exactly there and 128 KiB are saved; with 1 it ends at 152073, no longer counts,
  // and the walk goes on to 256 KiB.
  s::Put(layout.bytes(), kStart + 131072 + 18000 + past - identification.size(), identification);
  return {std::move(layout.bytes()),
          "out.bin",
          {SavedTo("OUT.BIN"), kCongratulations},
          0,
          {{"out.bin", {{kStart, past == 0 ? 2 * k64K : 4 * k64K}}}}};
}

INSTANTIATE_TEST_SUITE_P(
    Specific, SecondPassRun,
    ::testing::Values(
        NamedScenario{"EachRowUnderItsOwnName",
                      [] {
                        // Sizes from 64 KiB to 2 MiB; the last piece ends the source.
                        const std::vector<std::size_t> sizes = {k64K, 131072, 262144,
                                                                k64K, 524288, 2097152};
                        const std::vector<std::string> names = {"OUT.BIN", "OUT.BI1", "OUT.BI2",
                                                                "OUT.BI3", "OUT.BI4", "OUT.BI5"};
                        const std::vector<std::string> files = {"out.bin", "out.bi1", "out.bi2",
                                                                "out.bi3", "out.bi4", "out.bi5"};
                        Layout layout;
                        Scenario scenario;
                        layout.Fill(3000);
                        for (std::size_t i = 0; i < 6; ++i) {
                          const std::size_t piece = layout.Piece(static_cast<int>(i) + 1, sizes[i]);
                          // Uneven gaps keep the pieces off any regular grid. The sixth gets no
                          // filler behind it, so its end marker is the last thing in the source
                          // and a read past the end would show.
                          if (i < 5) layout.Fill(7777 + i);
                          scenario.files[files[i]] = {{piece, sizes[i]}};
                          scenario.lines.push_back(SavedTo(names[i]));
                        }
                        scenario.lines = Join(scenario.lines, SeveralFiles(6));
                        scenario.source = std::move(layout.bytes());
                        return scenario;
                      }},
        NamedScenario{"TwoRowsInOneWindowGetTwoNames",
                      [] {
                        return TwoRowsInOneWindow(
                            "out.bin",
                            Join({SavedTo("OUT.BIN"), SavedTo("OUT.BI1")}, SeveralFiles(2)), 0,
                            {{"out.bin", {{5000, k64K}}}, {"out.bi1", {{100, k64K}}}});
                      }},
        NamedScenario{"NameEndingInNineStopsAfterOnePiece",
                      [] {
                        // The name already ends in the last digit, so there is nothing to count up
                        // to: the row-1 piece is saved, and the row-2 piece of the same window
                        // finds no name.
                        return TwoRowsInOneWindow("OUT9", {SavedTo("OUT9"), kTooMany}, 2,
                                                  {{"OUT9", {{5000, k64K}}}});
                      }},
        NamedScenario{"TenNamesThenTooMany",
                      [] {
                        // Typed in lower case: the files keep that spelling, the lines print upper.
                        return ManyPieces(
                            "firm.bin", 11,
                            {"FIRM.BIN", "FIRM.BI1", "FIRM.BI2", "FIRM.BI3", "FIRM.BI4", "FIRM.BI5",
                             "FIRM.BI6", "FIRM.BI7", "FIRM.BI8", "FIRM.BI9"},
                            {"firm.bin", "firm.bi1", "firm.bi2", "firm.bi3", "firm.bi4", "firm.bi5",
                             "firm.bi6", "firm.bi7", "firm.bi8", "firm.bi9"});
                      }},
        NamedScenario{"NameEndingInFiveGivesFiveNames",
                      [] {
                        return ManyPieces("OUT5", 6, {"OUT5", "OUT6", "OUT7", "OUT8", "OUT9"},
                                          {"OUT5", "OUT6", "OUT7", "OUT8", "OUT9"});
                      }},
        // The numbering replaces the last character, not the last byte, of a UTF-8 name.
        NamedScenario{"Utf8NameGetsValidNumberedNames",
                      [] {
                        Layout layout;
                        layout.Fill(3000);
                        Scenario scenario{{}, "fw\xC3\xA9", {}, 0, {}};
                        // The last character takes two bytes. Replacing only the second would
                        // leave a lone 0xC3 in front of the digit, which is not valid UTF-8; the
                        // expected names drop both.
                        const std::vector<std::string> names = {"fw\xC3\xA9", "fw1", "fw2"};
                        for (const std::string& name : names) {
                          scenario.files[name] = {{layout.Piece(1, k64K), k64K}};
                          layout.Fill(9000);
                        }
                        scenario.lines =
                            Join({SavedTo("FW\xC3\xA9"), SavedTo("FW1"), SavedTo("FW2")},
                                 SeveralFiles(3));
                        scenario.source = std::move(layout.bytes());
                        return scenario;
                      }},
        NamedScenario{"SamePieceByRowsThreeAndSixIsSavedOnce",
                      [] {
                        Layout layout;
                        layout.Fill(3000);
                        const std::size_t piece = layout.Piece(3, k64K);
                        // The pattern at 674 puts the row-6 text at 675, and 675 bytes back from
                        // there is the start of the piece, so both rows lead to the same offset
                        // and one file is expected.
                        s::Put(layout.bytes(), piece + 674, s::StartPattern(6));
                        layout.Fill(3000);
                        return Scenario{std::move(layout.bytes()),
                                        "out.bin",
                                        {SavedTo("OUT.BIN"), kCongratulations},
                                        0,
                                        {{"out.bin", {{piece, k64K}}}}};
                      }},
        NamedScenario{"SamePieceInTheOverlapOfTwoWindowsIsSavedOnce",
                      [] {
                        // A row-5 pattern that fits nothing lets the second window be searched,
                        // where the row-1 pattern is found again. The piece found twice still
                        // covers the windows up to its end: the row-3 piece in the third window
                        // stays unseen.
                        Layout layout;
                        layout.Fill(150000);
                        // 20010 lies in both the first window, which reaches to 20038, and the
                        // second, which starts at 20000.
                        layout.PutPiece(1, 20010, k64K);
                        s::Put(layout.bytes(), 500, s::StartPattern(5));
                        // The third window, from 40000, holds this start, but the piece found
                        // again in the second window ends at 85546 and keeps the third from being
                        // searched.
                        layout.PutPiece(3, 45000, k64K);
                        return Scenario{std::move(layout.bytes()),
                                        "out.bin",
                                        {SavedTo("OUT.BIN"), kCongratulations},
                                        0,
                                        {{"out.bin", {{20010, k64K}}}}};
                      }},
        NamedScenario{"PatternThatFitsNothingLetsTheNextWindowsThrough",
                      [] {
                        // The row-5 pattern resets the skip, so the second window, inside the
                        // first piece, is searched.
                        Layout layout;
                        layout.Fill(150000);
                        layout.PutPiece(1, 100, k64K);
                        // Rows are tried in order, so row 5 comes after row 1 in the same window
                        // and undoes the skip that the piece at 100 has just set.
                        s::Put(layout.bytes(), 5000, s::StartPattern(5));
                        // Lies in the second window, while the first piece runs to 65636. The two
                        // saved files therefore overlap in the source, which the expected ranges
                        // allow.
                        layout.PutPiece(2, 30000, k64K);
                        return Scenario{
                            std::move(layout.bytes()),
                            "out.bin",
                            Join({SavedTo("OUT.BIN"), SavedTo("OUT.BI1")}, SeveralFiles(2)),
                            0,
                            {{"out.bin", {{100, k64K}}}, {"out.bi1", {{30000, k64K}}}}};
                      }},
        NamedScenario{"RowSixTextAtPosition1SavesNothing", [] { return RowSixText(1); }},
        NamedScenario{"RowSixTextAtPosition674SavesNothing", [] { return RowSixText(674); }},
        NamedScenario{"RowSixTextAtPosition675SavesFromTheFirstByte",
                      [] { return RowSixText(675); }},
        NamedScenario{"WindowAtTheSkipMarginIsSearched", [] { return SkipMargin(0); }},
        NamedScenario{"WindowInsideTheSkipMarginIsSkipped", [] { return SkipMargin(1); }},
        NamedScenario{"IdentificationEndingTheTrailerStopsTheWalk",
                      [] { return IdentificationAtTheTrailerEnd(0); }},
        NamedScenario{"IdentificationOneBytePastTheTrailerDoesNot",
                      [] { return IdentificationAtTheTrailerEnd(1); }}),
    kCaseName);

// --- BENQ-style chains ------------------------------------------------------------------------

struct Group {
  bool api = false;
  std::size_t gap = 0;                 // filler in front of the header
  std::string_view head1 = {};         // the first bytes of block 1
  std::string_view head2 = {};         // the first bytes of block 2
  int stop = 0;                        // the block that is a stop block, 0 for none
  std::optional<std::size_t> decoy{};  // an API header this far into the gap
};

// Lays the chain out; gives the source ranges its image is made of.
std::vector<Span> AddChain(Layout& layout, const std::vector<Group>& groups) {
  std::vector<Span> image;
  for (const Group& group : groups) {
    const std::size_t gap = layout.Fill(group.gap);
    // The decoy overwrites gap filler and does not move the real header, so it must be small
    // enough to fit inside the gap.
    if (group.decoy) s::Put(layout.bytes(), gap + *group.decoy, s::GroupHeader(true));
    layout.Append(Bytes(s::GroupHeader(group.api).begin(), s::GroupHeader(group.api).end()));
    const std::size_t block1 = layout.Fill(kBlock);
    s::Put(layout.bytes(), block1, group.head1);
    // A stop block in first place ends the group: its bytes stay out of the image, no second block
    // is laid out, and the next group follows directly.
    if (group.stop == 1) continue;
    image.push_back({block1, kBlock});
    const std::size_t block2 = layout.Fill(kBlock);
    s::Put(layout.bytes(), block2, group.head2);
    // Here the first block has already been kept, so the group gives 16384 bytes instead of 32768.
    if (group.stop != 2) image.push_back({block2, kBlock});
  }
  return image;
}

// The chain 7000 bytes into the source; `cut` bytes of its end are missing from the source. A
// header more than 170 bytes behind the group before it is not part of the chain.
Scenario Chain(const std::vector<Group>& groups, std::size_t cut) {
  Layout layout;
  layout.Fill(7000);
  std::vector<Span> image;
  std::size_t chained = 0;
  bool broken = false;
  for (const Group& group : groups) {
    // One group per call, so its spans can be kept or dropped on their own. Groups behind a break
    // are still written to the source, where they must not show up in the output.
    const std::vector<Span> spans = AddChain(layout, {group});
    // The gap in front of the first group is exempt, since the header there is found by searching
    // a window; this allows the 1000 bytes in WindowWithBothHeadersUsesTheBenqOne. Once set, the
    // flag holds for the groups that follow.
    broken = broken || (chained > 0 && group.gap > 170);
    if (broken) continue;
    image.insert(image.end(), spans.begin(), spans.end());
    // Counts a group even when a stop block shortens it. With a stop block as block 2 of the first
    // of two groups, the lines say 65536 while the file holds 16384 + 32768 = 49152 bytes.
    ++chained;
  }
  if (cut > 0) {
    // No filler follows here, so the source really ends inside the chain. A cut of 20000 takes the
    // whole last block and 3616 bytes of the one before; Gather supplies zeros for them.
    layout.bytes().resize(layout.bytes().size() - cut);
  } else {
    layout.Fill(5000);
  }
  return {std::move(layout.bytes()),
          "out.bin",
          BenqLines("OUT.BIN", chained),
          chained == 2 || chained == 4 ? 0 : 2,
          {{"out.bin", image}}};
}

// Captures the groups by value, because the scenario is built long after the list passed in has
// gone.
NamedScenario ChainCase(std::string name, std::vector<Group> groups, std::size_t cut = 0) {
  return {std::move(name), [groups, cut] { return Chain(groups, cut); }};
}

// The pairs sit on both sides of a limit. A gap of 170 gives two groups, 65536 bytes and status 0;
// a gap of 171 leaves one group, 32768 bytes, the warning and status 2. The decoy cases put an API
// header in front of a BENQ header, and the expected image starts behind the BENQ one.
INSTANTIATE_TEST_SUITE_P(
    Benq, SecondPassRun,
    ::testing::Values(
        ChainCase("FourGroupsAreCredible", {{}, {}, {}, {}}),
        ChainCase("ThreeGroupsAreNot", {{}, {}, {}}), ChainCase("OneGroupIsNot", {{}}),
        ChainCase("GapOf170IsFollowed", {{}, {.gap = 170}}),
        ChainCase("GapOf171EndsTheChain", {{}, {.gap = 171}}),
        ChainCase("BenqAndApiHeadersAlternate",
                  {{.api = true}, {.api = false, .gap = 3}, {.api = true, .gap = 170}, {}}),
        ChainCase("LookAheadPrefersTheBenqHeader", {{}, {.gap = 140, .decoy = 10}}),
        ChainCase("WindowWithBothHeadersUsesTheBenqOne", {{.gap = 1000, .decoy = 100}, {}}),
        ChainCase("StopBlockAsBlock1", {{}, {.head1 = " two", .stop = 1}, {}, {}}),
        ChainCase("StopBlockAsBlock2", {{.head2 = "*one", .stop = 2}, {}}),
        ChainCase("StopBlockAsBlock1OfTheFirstGroup", {{.head1 = "eeig", .stop = 1}, {}}),
        ChainCase("OneAndFourAreNoStopWords", {{.head1 = "one ", .head2 = "four"}, {}}),
        ChainCase("ChainRunningPastTheEndGetsAZeroTail", {{}, {}}, 20000)),
    kCaseName);

TEST(Benq, ImageAfterAPieceGoesToTheNextFreeName) {
  Layout layout;
  layout.Fill(1000);
  const std::size_t piece = layout.Piece(1, k64K);
  // Brings the chain's first header to 1000 + 65536 + 3464 = 70000. The piece ends at 66536,
  // inside the window from 60000 but within its margin, so that window is searched and the header
  // found.
  layout.Fill(3464);
  const std::vector<Span> image = AddChain(layout, {{}, {}});
  layout.Fill(5000);
  ExpectRun({std::move(layout.bytes()),
             "out.bin",
             Join({SavedTo("OUT.BIN")}, BenqLines("OUT.BI1", 2)),
             0,
             {{"out.bin", {{piece, k64K}}}, {"out.bi1", image}}});
}

// --- failures and limits -----------------------------------------------------------------------

TEST(Specific, TargetThatNamesTheSourceIsRefused) {
  Layout with_piece;
  with_piece.Fill(5000);
  with_piece.Piece(2, k64K);
  with_piece.Fill(5000);
  Layout with_chain;
  with_chain.Fill(5000);
  AddChain(with_chain, {{}, {}});
  with_chain.Fill(5000);
  const std::string report = ErrorReport(55);
  // The source is named in three ways: as spelled, through a path with a dot, and in other letter
  // case. The second goes through the chain and the others through a piece, so both ways of
  // writing are covered.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"fw.exe", with_piece.bytes()},
      {"./fw.exe", with_chain.bytes()},
      {"FW.EXE", with_piece.bytes()},
  };
  for (const auto& [target, source] : cases) {
    SCOPED_TRACE(target);
    TempDir dir;
    Backdate(dir.Write("fw.exe", source));
    const auto before = CaptureTree(dir.path());
    const RunResult run = RunBinary({"fw.exe", target}, dir.path());
    // The report follows the start of the second pass directly, with no line about a saved piece
    // or a detected image: the refusal comes before anything is announced or written.
    EXPECT_EQ(run.out, SecondPassStart() + report);
    EXPECT_EQ(run.status, 55);
    EXPECT_TRUE(run.err.starts_with("romcarve: error 55: ")) << run.err;
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

// Positions past 2^32 must not wrap: the piece ends the sparse source. Slow: both passes read
// 4 GiB of holes. Leave it out with --gtest_filter=-SpecificSlow.*
TEST(SpecificSlow, PieceBeyond4GiBIsSavedExactly) {
  // The 12345 keeps the length off any round boundary, so the last window is a partial one.
  constexpr std::int64_t kLength = (std::int64_t{1} << 32) + 3 * 65536 + 12345;
  // This is 2^32 + 143417. A position cut to 32 bits would become 143417, which lies in the hole,
  // and the run would save zeros or find nothing.
  constexpr std::int64_t kOffset = kLength - 65536;
  const Bytes piece = s::SpecificPiece(4, 65536, 5);
  TempDir dir;
  const fs::path source = dir.path() / "fw.exe";
  const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data, so the file reads as zeros and, where the file system
  // supports holes, takes little space on disk.
  ASSERT_EQ(::ftruncate(fd, kLength), 0);
  // Writes exactly the last 65536 bytes, so the length set above does not change.
  ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), kOffset), static_cast<ssize_t>(piece.size()));
  ASSERT_EQ(::close(fd), 0);
  Backdate(source);
  // Length and modification time are compared here instead of a CaptureTree, which holds the
  // files' bytes and would take in the whole 4 GiB.
  struct stat before {};
  ASSERT_EQ(::stat(source.c_str(), &before), 0);

  const auto started = std::chrono::steady_clock::now();
  // The limit is wide because the run reads the source twice. The time is recorded and printed,
  // but no check depends on it except the one for a timeout.
  const RunResult run = RunBinary({"fw.exe", "out.bin"}, dir.path(), {}, std::chrono::minutes(10));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  std::cout << "[          ] 4 GiB sparse source searched in " << seconds << " s\n";
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, SecondPassStart() + Crlf({SavedTo("OUT.BIN"), kCongratulations}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fw.exe", "out.bin"}));
  EXPECT_TRUE(SameBytes(dir.Read("out.bin"), piece));

  struct stat after {};
  ASSERT_EQ(::stat(source.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kLength);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The nanoseconds are compared too, as a rewrite within the same second would leave the seconds
  // equal.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace romcarve::test

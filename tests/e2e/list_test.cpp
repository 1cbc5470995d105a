// The list mode must show exactly what an extraction writes, and write nothing itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"
#include "support/oracle.h"

namespace romcarve {
namespace {

namespace s = samples;
using test::Bytes;

std::string Sha256(const Bytes& bytes) { return test::OracleSha256(bytes); }

// Lays out 30000 bytes of filler, then for each piece 131072 bytes and a trailer of 25000.
// Pieces(2) is 30000 + 2 * 156072 = 342144 bytes long.
Bytes Pieces(int count) {
  Bytes all = s::Filler(30000, 1);
  for (int i = 0; i < count; ++i) {
    // The types run from 1 to 6 and start again, so a seventh piece would be type 1.
    const int row = 1 + i % 6;
    // Piece and trailer get seeds that depend on i, so pieces differ in content and a mix-up
    // between them shows in the checksums.
    Bytes trailer = s::Filler(25000, static_cast<std::uint32_t>(40 + i));
    // The identification of the same type sits 10 bytes into the trailer, behind the piece it
    // belongs to.
    s::Put(trailer, 10, s::Identification(row));
    all = s::Concat({all, s::SpecificPiece(row, 131072, static_cast<std::uint32_t>(i)), trailer});
  }
  return all;
}

// Each group is built from 32768 bytes of filler with its own seed, and the flag alternates, false
// for the first group. Chain(3) is listed as 3 * 32768 = 98304 bytes.
Bytes Chain(int groups) {
  Bytes all = s::Filler(40000, 2);
  for (int g = 0; g < groups; ++g) {
    all =
        s::Concat({all, s::BenqGroup(g % 2 == 1, s::Filler(32768, static_cast<std::uint32_t>(g)))});
  }
  return s::Concat({all, s::Filler(20000, 3)});
}

// `make` is a function so that the bytes are built when the test runs, not when the suite is
// registered.
struct Sample {
  std::string name;
  std::function<Bytes()> make;
  std::string target;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the object's bytes.
void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.name; }

class ListMatchesExtraction : public ::testing::TestWithParam<Sample> {};

TEST_P(ListMatchesExtraction, RowForRow) {
  const Sample& sample = GetParam();
  // Listing and extraction get a directory each with the same source, so files written by the one
  // cannot influence the other.
  test::TempDir listed;
  test::TempDir extracted;
  const Bytes source = sample.make();
  listed.Write("UPDATER.EXE", source);
  extracted.Write("UPDATER.EXE", source);

  // Taken after the source is written, so any difference afterwards is the list mode's doing.
  const auto before = test::CaptureTree(listed.path());
  const test::RunResult list =
      test::RunBinary({"--list", "--json", "UPDATER.EXE", sample.target}, listed.path());
  EXPECT_EQ(test::CaptureTree(listed.path()), before) << "the list mode touched a file";
  const test::RunResult run = test::RunBinary({"UPDATER.EXE", sample.target}, extracted.path());
  // The listing must predict the status as well, also for samples from which nothing can be
  // extracted.
  EXPECT_EQ(list.status, run.status);

  const auto document = nlohmann::json::parse(list.out);
  EXPECT_EQ(document["source"]["size"], source.size());
  EXPECT_EQ(document["outcome"]["exit_status"], run.status);
  EXPECT_TRUE(document.contains("signature_hits"));

  // One map comes from the files on disk, without the source, and one from the JSON. Comparing
  // them whole catches a file that was not announced as well as one announced but not written.
  std::map<std::string, std::string> written;
  for (const auto& [name, state] : test::CaptureTree(extracted.path())) {
    if (name != "UPDATER.EXE") written[name] = Sha256(state.bytes);
  }
  std::map<std::string, std::string> promised;
  for (const auto& image : document["images"]) {
    for (const char* field : {"number", "kind", "start", "start_hex", "offset", "offset_hex",
                              "size", "name", "file", "sha256"}) {
      EXPECT_TRUE(image.contains(field)) << field;
    }
    // The hex fields spell the numbers beside them; the offset counts from 0.
    EXPECT_EQ(image["offset"], image["start"].get<std::int64_t>() - 1);
    for (const auto& [number, hex] : {std::pair{"start", "start_hex"}, {"offset", "offset_hex"}}) {
      // Upper-case digits, padded to eight: 30001 is spelt 0x00007531. A longer number is not cut,
      // and even sixteen digits fit the buffer.
      char spelt[32];
      std::snprintf(spelt, sizeof spelt, "0x%08llX", image[number].get<long long>());
      EXPECT_EQ(image[hex], std::string(spelt)) << hex;
    }
    promised[image["file"].get<std::string>()] = image["sha256"].get<std::string>();
    // The name in the listing must open the extracted file exactly as spelt, which on Linux
    // includes the case.
    const auto& bytes = extracted.Read(image["file"].get<std::string>());
    EXPECT_EQ(image["size"], bytes.size());
  }
  EXPECT_EQ(promised, written);

  // The same in text: lines in LF alone that fit 80 columns.
  const test::RunResult text =
      test::RunBinary({"--list", "UPDATER.EXE", sample.target}, listed.path());
  // The text form runs in the directory without extracted files too, and must end with the same
  // status as the real run.
  EXPECT_EQ(text.status, run.status);
  EXPECT_EQ(text.out.find('\r'), std::string::npos);
  for (const std::string& line : test::SplitLines(text.out, "\n")) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

// Pieces(6) and the chains appear under several targets or lengths: SixPieces and TooManyPieces
// share their bytes and differ in the target name alone, while the two chains differ in the number
// of groups.
INSTANTIATE_TEST_SUITE_P(
    Samples, ListMatchesExtraction,
    ::testing::Values(
        Sample{
            "Generic",
            [] {
              return s::Concat({s::Filler(50000, 1), s::GenericImage(262144, 2), s::Filler(9, 2)});
            },
            "fw.bin"},
        Sample{"OnePiece", [] { return Pieces(1); }, "Piece.Bin"},
        Sample{"SixPieces", [] { return Pieces(6); }, "FIRM.BIN"},
        Sample{"TooManyPieces", [] { return Pieces(6); }, "FIRM5"},
        Sample{"CredibleChain", [] { return Chain(4); }, "benq.bin"},
        Sample{"IncredibleChain", [] { return Chain(3); }, "benq.bin"},
        Sample{"PiecesThenChain",
               [] {
                 return s::Concat({Pieces(2), Chain(2)});
               },
               "mixed.bin"},
        Sample{"Nothing", [] { return s::Filler(70000, 4); }, "none.bin"}),
    [](const auto& tested) { return tested.param.name; });

// Lines that other programs read: LF alone, 80 columns, a checksum line per image.
TEST(ListMode, PrintsRowsAndTheOutcomeInText) {
  test::TempDir dir;
  const Bytes source = Pieces(2);
  dir.Write("fw.exe", source);
  // Hashes the 131072 bytes from a 0-based offset, so the expected checksums come from the source
  // and not from the program's output.
  const auto piece = [&](std::size_t at) {
    return Sha256(Bytes(source.begin() + static_cast<std::ptrdiff_t>(at),
                        source.begin() + static_cast<std::ptrdiff_t>(at + 131072)));
  };
  const test::RunResult result = test::RunBinary({"--list", "fw.exe"}, dir.path());
  EXPECT_EQ(result.status, 0);
  // The first piece follows 30000 bytes of filler, so it starts at 30001 counted from 1. The
  // second is at 30000 + 131072 + 25000 = 186072, or 0x0002D6D8. Without a target the names are
  // built on FIRMWARE.BIN.
  EXPECT_EQ(result.out,
            "Images in FW.EXE (342144 bytes):\n"
            "image 1: specific type 1, 131072 bytes\n"
            "  start 30001 (0x00007531), offset 0x00007530\n"
            "  " +
                piece(30000) +
                "  FIRMWARE.BIN\n"
                "image 2: specific type 2, 131072 bytes\n"
                "  start 186073 (0x0002D6D9), offset 0x0002D6D8\n"
                "  " +
                piece(186072) +
                "  FIRMWARE.BI1\n"
                "A real run writes 2 pieces (exit status 0).\n");
  // The checksum lines use the limit up: 2 spaces, 64 digits, 2 spaces and a 12-character name
  // make 80.
  for (const std::string& line : test::SplitLines(result.out, "\n")) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  // The lambda is called on the spot. Arguments are evaluated before the call, so fw.exe already
  // holds the chain when the program starts.
  const test::RunResult chain = test::RunBinary({"--list", "fw.exe"}, [&] {
    dir.Write("fw.exe", Chain(3));
    return dir.path();
  }());
  for (const std::string& line : test::SplitLines(chain.out, "\n")) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_NE(chain.out.find("image 1: BENQ-style, 3 groups, not credible, 98304 bytes\n"),
            std::string::npos)
      << chain.out;
}

// The listing is what this mode makes: losing it is a failure, in either form.
TEST(ListMode, AListingThatCannotBeWrittenFails) {
  test::TempDir dir;
  dir.Write("fw.exe", Pieces(1));
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    const std::string list = json ? "--list --json" : "--list";
    // /dev/full opens normally and fails each write with "no space left". The shell takes the
    // argument after the script as $0, and exec replaces the shell, so the status is the program's
    // own. Standard error is not redirected and can be compared.
    const test::RunResult result = test::RunProgram(
        "/bin/sh", {"-c", "exec \"$0\" " + list + " fw.exe > /dev/full", ROMCARVE_BINARY},
        dir.path());
    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(result.err, "romcarve: error 61: standard output: No space left on device\n");
  }
}

TEST(ListMode, ReportsTheErrorARealRunWouldEndWith) {
  test::TempDir dir;
  dir.Write("fw.exe", Pieces(1));
  const auto missing = test::RunBinary({"--list", "nothere.exe"}, dir.path());
  EXPECT_EQ(missing.status, 53);
  // A missing source is reported on standard output, and the text is compared as printed, spelling
  // and the space before the line end included.
  EXPECT_TRUE(missing.out.starts_with("Error 53 has occured. \n")) << missing.out;
  // Source and target differ in case alone and still count as the same file, even where the file
  // system would keep them apart.
  const auto same = test::RunBinary({"--list", "--json", "fw.exe", "FW.EXE"}, dir.path());
  EXPECT_EQ(same.status, 55);
  // With --json a failed run still prints a complete document, whose error number equals the exit
  // status.
  EXPECT_EQ(nlohmann::json::parse(same.out)["outcome"]["error"], 55);
  // No target is needed, but a source is.
  const auto nothing = test::RunBinary({"--list"}, dir.path());
  EXPECT_EQ(nothing.status, 6);
  EXPECT_EQ(nothing.err, "romcarve: error 6: missing <exefile> parameter\n");
}

// A Windows name is UTF-16 and cannot hold such bytes: wine hands them over as U+FFFD. The
// Windows tests give names with unpaired surrogates instead (tests/windows/native).
#ifndef ROMCARVE_WINDOWS_BINARY
TEST(ListMode, EscapesNamesThatAreNotUtf8) {
  test::TempDir dir;
  dir.Write("fw.exe", Pieces(1));
  // The byte E9 followed by a dot is not valid UTF-8, so a JSON string cannot carry it as it is.
  // The escape ends at the dot, which is no hexadecimal digit.
  const auto result = test::RunBinary({"--list", "--json", "fw.exe", "caf\xE9.bin"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto image = nlohmann::json::parse(result.out)["images"][0];
  // `file_bytes` holds the name as numbers, one per byte, so a reader can restore it without loss.
  EXPECT_EQ(image["file_bytes"], (std::vector<int>{'c', 'a', 'f', 0xE9, '.', 'b', 'i', 'n'}));
}
#endif

#ifdef ROMCARVE_LINUX_BINARY
// The Windows build under test and the Linux build print the same bytes for the same files and
// arguments, in both forms, with the same status. One field is each host's own by nature: the
// text of an error (`outcome.text` when `outcome.end` is "error"), the C library's or the
// system's words for it; the rest of such a document must match all the same.
void ExpectTheLinuxListing(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  SCOPED_TRACE(::testing::PrintToString(args));
  const test::RunResult windows = test::RunBinary(args, dir);
  const test::RunResult reference = test::RunProgram(ROMCARVE_LINUX_BINARY, args, dir);
  EXPECT_EQ(windows.status, reference.status);
  std::string expected = reference.out;
  if (std::find(args.begin(), args.end(), "--json") != args.end()) {
    const auto ours = nlohmann::json::parse(windows.out)["outcome"];
    const auto theirs = nlohmann::json::parse(reference.out)["outcome"];
    // Only when both builds end in an error are their texts allowed to differ. If just one does,
    // nothing is replaced and the comparison below fails.
    if (theirs["end"] == "error" && ours["end"] == "error") {
      const std::string text = "\"text\": " + theirs["text"].dump();
      // The reference's text is replaced inside its raw output, not in a parsed copy, so spacing
      // and field order are still compared byte for byte. The search relies on one space after the
      // colon.
      const std::size_t at = expected.find(text);
      ASSERT_NE(at, std::string::npos) << expected;
      expected.replace(at, text.size(), "\"text\": " + ours["text"].dump());
    }
  }
  EXPECT_EQ(windows.out, expected);
}

// Uses the fixture of RowForRow, so it runs for each sample listed above.
TEST_P(ListMatchesExtraction, TheWindowsBuildListsAsTheLinuxBuild) {
  test::TempDir dir;
  dir.Write("UPDATER.EXE", GetParam().make());
  for (const bool json : {true, false}) {
    std::vector<std::string> args = {"--list", "UPDATER.EXE", GetParam().target};
    // The option goes in directly after --list, ahead of the source and the target.
    if (json) args.insert(args.begin() + 1, "--json");
    ExpectTheLinuxListing(args, dir.path());
  }
}

// The samples and failures of the tests above.
TEST(ListMode, TheWindowsBuildListsAsTheLinuxBuildOnEveryOutcome) {
  test::TempDir dir;
  dir.Write("pieces.exe", Pieces(2));
  dir.Write("chain.exe", Chain(3));
  dir.Write("fw.exe", Pieces(1));
  // In order: two pieces, a chain that is not credible, a missing source, a target equal to its
  // source but for case, and no source at all. Each runs in both forms.
  const std::vector<std::vector<std::string>> cases = {
      {"pieces.exe"}, {"chain.exe"}, {"nothere.exe"}, {"fw.exe", "FW.EXE"}, {}};
  for (const auto& names : cases) {
    for (const bool json : {true, false}) {
      std::vector<std::string> args = {"--list"};
      if (json) args.push_back("--json");
      args.insert(args.end(), names.begin(), names.end());
      ExpectTheLinuxListing(args, dir.path());
    }
  }
}
#endif

}  // namespace
}  // namespace romcarve

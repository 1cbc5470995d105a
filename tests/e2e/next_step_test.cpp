// Hints that end in what to do next: the names of a batch given the wrong way round, and an
// archive whose members need a password only a person can give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace s = samples;

Bytes Updater() {
  Bytes bytes = s::Concat({s::Filler(100000, 1), s::GenericImage(262144, 1), s::Filler(7000, 2)});
  s::MakeProgram(bytes);
  return bytes;
}

void Sh(const std::filesystem::path& dir, const std::string& script) {
  const RunResult run = RunProgram("/bin/sh", {"-c", script}, dir);
  ASSERT_EQ(run.status, 0) << script << "\n" << run.err;
}

constexpr std::string_view kNoPath = "romcarve: no source: no PATH exists\n";

// OUTDIR comes first: a directory of updaters given as OUTDIR while no PATH exists is named, with
// the command meant when there is one PATH; an OUTDIR of images, or one PATH found, gets nothing.
TEST(NextStep, ABatchOfSwappedNamesSaysThatOutdirComesFirst) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"one PATH",
       {"--batch", "updates", "out"},
       std::string(kNoPath) +
           "romcarve: OUTDIR comes first, and updates holds updaters while no PATH exists; "
           "romcarve --batch out updates may be what was meant\n"},
      {"names that need quotes",
       {"--batch", "--json", "my updates", "new out"},
       std::string(kNoPath) +
           "romcarve: OUTDIR comes first, and 'my updates' holds updaters while no PATH exists; "
           "romcarve --batch 'new out' 'my updates' may be what was meant\n"},
      {"several PATHs",
       {"--batch", "updates", "out", "more"},
       std::string(kNoPath) +
           "romcarve: OUTDIR comes first, and updates holds updaters while no PATH exists; "
           "romcarve --batch OUTDIR updates may be what was meant\n"},
      {"an OUTDIR of images", {"--batch", "images", "out"}, std::string(kNoPath)},
      {"an archive in OUTDIR",
       {"--batch", "zips", "out"},
       std::string(kNoPath) +
           "romcarve: OUTDIR comes first, and zips holds updaters while no PATH exists; "
           "romcarve --batch out zips may be what was meant\n"},
      {"one PATH found", {"--batch", "updates", "out", "images"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("updates/A.EXE", Updater());
    dir.Write("my updates/A.EXE", Updater());
    dir.Write("images/FIRMWARE.BIN", s::GenericImage(262144, 1));
    dir.Write("zips/fw.exe", Updater());
    Sh(dir.path(), "cd zips && zip -qm fw.zip fw.exe");
    const auto before = CaptureFile(dir.path() / "updates/A.EXE");
    const RunResult run = RunBinary(c.args, dir.path());
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(CaptureFile(dir.path() / "updates/A.EXE"), before);
  }
}

// An encrypted member says how to reach it by hand, in the batch, the list mode, and a single
// run's archive hint.
TEST(NextStep, AnEncryptedMemberSaysHowToUnpackIt) {
  TempDir dir;
  dir.Write("fw.exe", Updater());
  Sh(dir.path(), "zip -q -P secret 'locked fw.zip' fw.exe && zip -q open.zip fw.exe");
  const std::string member =
      "skipped, encrypted: it needs the archive's password; unpack the archive by hand (7z x "
      "ARCHIVE, which asks for it, or unzip -P PASSWORD ARCHIVE for a zip) and search the folder";

  const RunResult batch = RunBinary({"--batch", "out", "locked fw.zip"}, dir.path());
  EXPECT_NE(batch.out.find("\nlocked fw.zip/fw.exe: " + member + "\n"), std::string::npos)
      << batch.out;
  const RunResult list = RunBinary({"--list", "locked fw.zip"}, dir.path());
  EXPECT_NE(list.out.find("\nLOCKED FW.ZIP/fw.exe: " + member + "\n"), std::string::npos)
      << list.out;

  const RunResult single = RunBinary({"locked fw.zip", "out.bin"}, dir.path());
  EXPECT_EQ(single.status, 1);
  EXPECT_EQ(single.err,
            "romcarve: locked fw.zip is a zip archive whose members need its password: unpack it "
            "by hand (7z x 'locked fw.zip', which asks for it, or unzip -P PASSWORD 'locked "
            "fw.zip' for a zip) and search the folder with romcarve --batch OUT FOLDER\n");
  // An archive without a password keeps its hint.
  EXPECT_EQ(RunBinary({"open.zip", "out.bin"}, dir.path()).err,
            "romcarve: open.zip is a zip archive; romcarve --batch OUT open.zip searches its "
            "members\n");
}

}  // namespace
}  // namespace romcarve::test

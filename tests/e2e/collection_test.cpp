// The list mode over a collection names what the batch writes over it, byte for byte, and the
// batch's places depend on each source's PATH alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"
#include "support/oracle.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

Bytes Generic(std::uint32_t seed) {
  return s::Concat({s::Filler(50000, seed), s::GenericImage(262144, 1, seed), s::Filler(9, 2)});
}

void Shell(const fs::path& dir, const std::string& script) {
  const RunResult run = RunProgram("/bin/sh", {"-c", script}, dir, {}, std::chrono::minutes(5));
  ASSERT_EQ(run.status, 0) << script << "\n" << run.err;
}

// The files under `root` by their path relative to it, with the SHA-256 of their bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), root).generic_string()] =
        OracleSha256(Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// Bare updaters of every kind beside a zip, a cab, a 7z, a tar.gz, a self-extracting zip, an xz
// file, a zip in a zip, an encrypted member (skipped) and a truncated tar.xz (damaged).
void WriteCollection(const TempDir& dir) {
  dir.Write("m/UPD.EXE", Generic(3));
  dir.Write("m/PIECES.EXE", Pieces(3));
  dir.Write("m/BENQ.EXE", Chain(4));
  dir.Write("coll/UPD.EXE", Generic(3));
  dir.Write("coll/OTHER.EXE", Generic(4));
  dir.Write("coll/PIECES.EXE", Pieces(2));
  dir.Write("coll/BENQ.EXE", Chain(4));
  dir.Write("coll/INCRED.EXE", Chain(3));
  dir.Write("coll/README.TXT", s::Filler(70000, 5));
  dir.Write("stub.bin", s::Concat({s::ProgramStub(), Generic(6)}));
  Shell(dir.path(),
        "cd m && zip -q ../coll/fw.zip UPD.EXE PIECES.EXE && gcab -c -z ../coll/fw.cab BENQ.EXE && "
        "7z a -bso0 -bsp0 ../coll/fw.7z PIECES.EXE && tar -czf ../coll/fw.tar.gz BENQ.EXE && "
        "zip -q ../payload.zip UPD.EXE && xz -c PIECES.EXE > ../coll/PIECES.EXE.xz && "
        "zip -q -j ../coll/outer.zip ../coll/fw.zip && zip -q -P secret ../coll/enc.zip UPD.EXE && "
        "tar -cJf ../whole.tar.xz UPD.EXE PIECES.EXE && "
        "head -c 300000 ../whole.tar.xz > ../coll/trunc.tar.xz && cd .. && "
        "cat stub.bin payload.zip > coll/setup.exe && zip -q -A coll/setup.exe");
}

std::vector<nlohmann::json> Objects(const std::string& out) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : SplitLines(out, "\n"))
    objects.push_back(nlohmann::json::parse(line));
  return objects;
}

TEST(Collection, TheListingNamesWhatTheBatchWrites) {
  TempDir dir;
  WriteCollection(dir);
  const auto before = CaptureTree(dir.path() / "coll");
  const RunResult batch = RunBinary({"--batch", "--json", "-j", "1", "out", "coll"}, dir.path());
  const RunResult json = RunBinary({"--list", "--json", "-j", "1", "coll"}, dir.path());
  const RunResult text = RunBinary({"--list", "-j", "1", "coll"}, dir.path());
  EXPECT_EQ(CaptureTree(dir.path() / "coll"), before);
  EXPECT_EQ(json.status, batch.status);
  EXPECT_EQ(text.status, batch.status);
  EXPECT_EQ(json.err, "");

  // Every image the listing names is the file the batch wrote, and no other file was written.
  const std::map<std::string, std::string> written = Files(dir.path() / "out");
  std::map<std::string, std::string> listed;
  std::set<std::string> kinds;
  const std::vector<nlohmann::json> objects = Objects(json.out);
  const std::vector<nlohmann::json> batched = Objects(batch.out);
  ASSERT_EQ(objects.size(), batched.size());
  bool skipped = false;
  bool damaged = false;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    const nlohmann::json& object = objects[k];
    if (object.contains("summary")) {
      EXPECT_EQ(object, batched[k]);
      continue;
    }
    EXPECT_EQ(object["path"], batched[k]["path"]);
    EXPECT_EQ(object.value("outcome", nlohmann::json()),
              batched[k].value("outcome", nlohmann::json()));
    skipped = skipped || object.contains("skipped");
    damaged = damaged || object.contains("damaged");
    for (const auto& image : object["images"]) {
      listed[image["file"]] = image["sha256"];
      kinds.insert(image["kind"]);
    }
  }
  EXPECT_TRUE(skipped && damaged) << json.out;
  EXPECT_EQ(kinds, (std::set<std::string>{"generic", "specific", "benq-chain"}));
  std::map<std::string, std::string> expected;
  for (const auto& [file, sha] : written) expected[file] = sha;
  EXPECT_EQ(listed, expected);
  EXPECT_GT(listed.size(), 15u);
  for (const std::string name :
       {"coll/fw.zip/UPD.EXE/FIRMWARE.BIN", "coll/fw.cab/BENQ.EXE/FIRMWARE.BIN",
        "coll/fw.7z/PIECES.EXE/FIRMWARE.BI2", "coll/fw.tar.gz/BENQ.EXE/FIRMWARE.BIN",
        "coll/setup.exe/FIRMWARE.BIN", "coll/setup.exe/UPD.EXE/FIRMWARE.BIN",
        "coll/PIECES.EXE.xz/PIECES.EXE/FIRMWARE.BIN",
        "coll/outer.zip/fw.zip/PIECES.EXE/FIRMWARE.BI1"}) {
    EXPECT_TRUE(listed.contains(name)) << name;
  }
  // The text's checksum lines are the same, as sha256sum writes them.
  std::map<std::string, std::string> sums;
  for (const std::string& line : SplitLines(text.out, "\n")) {
    if (line.size() > 66 && line.substr(64, 2) == "  ") sums[line.substr(66)] = line.substr(0, 64);
  }
  EXPECT_EQ(sums, expected);
  EXPECT_TRUE(text.out.ends_with(" (exit status " + std::to_string(batch.status) + ").\n"))
      << text.out;

  // Any number of workers prints the same.
  for (const std::string jobs : {"2", "8"}) {
    SCOPED_TRACE(jobs);
    EXPECT_EQ(RunBinary({"--list", "--json", "-j", jobs, "coll"}, dir.path()).out, json.out);
    EXPECT_EQ(RunBinary({"--list", "-j", jobs, "coll"}, dir.path()).out, text.out);
  }
  EXPECT_EQ(Files(dir.path() / "out"), written);
}

// The tree a batch writes, whatever the order of its PATHs, repeats, supersets and nesting.
TEST(Collection, TheLayoutDependsOnEachSourcesPathAlone) {
  TempDir dir;
  dir.Write("updates/UPD.EXE", Generic(3));
  dir.Write("updates/sub/PIECES.EXE", Pieces(2));
  dir.Write("w/x/fw.exe", Generic(4));
  dir.Write("x/fw.exe", Chain(4));
  dir.Write("fw.exe", Generic(5));
  Shell(dir.path(),
        "zip -q -j fw.zip updates/UPD.EXE && mkdir updates/other && "
        "ln updates/sub/PIECES.EXE updates/other/PIECES.EXE");
  struct Case {
    std::vector<std::vector<std::string>> runs;  // batches one after another into one OUTDIR
    std::vector<std::string> same_as;            // one batch that writes the same tree
  };
  const std::vector<Case> cases = {
      {{{"fw.zip", "updates"}}, {"updates", "fw.zip"}},
      {{{"updates"}, {"updates", "fw.zip"}}, {"updates", "fw.zip"}},
      {{{"fw.zip"}, {"updates"}}, {"updates", "fw.zip"}},
      {{{"updates", "updates"}}, {"updates"}},
      {{{"updates", "./updates/sub", "updates/sub/PIECES.EXE"}}, {"updates"}},
      {{{"updates/sub", "updates"}}, {"updates"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.runs));
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "one");
    std::vector<std::string> args = {"--batch", "one"};
    args.insert(args.end(), c.same_as.begin(), c.same_as.end());
    const RunResult one = RunBinary(args, dir.path());
    RunResult last;
    for (const auto& paths : c.runs) {
      args = {"--batch", "out"};
      args.insert(args.end(), paths.begin(), paths.end());
      last = RunBinary(args, dir.path());
    }
    EXPECT_EQ(Files(dir.path() / "out"), Files(dir.path() / "one"));
    // A hard link elsewhere is a source of its own.
    if (c.same_as == std::vector<std::string>{"updates"}) {
      EXPECT_TRUE(Files(dir.path() / "one").contains("updates/other/PIECES.EXE/FIRMWARE.BIN"));
      EXPECT_TRUE(Files(dir.path() / "one").contains("updates/sub/PIECES.EXE/FIRMWARE.BIN"));
    }
    EXPECT_FALSE(Files(dir.path() / "one").empty());
    // A file reached by two PATHs is one source.
    if (c.runs.size() == 1) {
      EXPECT_EQ(SplitLines(last.out, "\n").size(), SplitLines(one.out, "\n").size()) << last.out;
    }
  }
  // Names as given: a file's own, a PATH's folders, the leading "/" and ".." left out and said.
  fs::remove_all(dir.path() / "out");
  const RunResult run = RunBinary(
      {"--batch", "out", "fw.exe", "updates/sub", (dir.path() / "x").string()}, dir.path());
  EXPECT_EQ(run.err,
            "romcarve: the leading \"/\" and the \"..\" parts of a PATH are left out of its "
            "directory under OUTDIR\n");
  const std::string x =
      "out/" + (dir.path() / "x").relative_path().generic_string() + "/fw.exe/FIRMWARE.BIN";
  std::set<std::string> tree;
  for (const auto& [file, sha] : Files(dir.path() / "out")) tree.insert(file);
  EXPECT_EQ(tree,
            (std::set<std::string>{"fw.exe/FIRMWARE.BIN", "updates/sub/PIECES.EXE/FIRMWARE.BIN",
                                   "updates/sub/PIECES.EXE/FIRMWARE.BI1", x.substr(4)}));
  // Two files meeting on one place: the first path in byte order keeps it, whatever the order.
  ASSERT_EQ(RunBinary({"--batch", "solo", "../x/fw.exe"}, dir.path() / "w").status, 0);
  const auto solo = Files(dir.path() / "w/solo");
  ASSERT_TRUE(solo.contains("x/fw.exe/FIRMWARE.BIN"));
  std::vector<std::map<std::string, std::string>> trees;
  for (const auto& order : {std::vector<std::string>{"x/fw.exe", "../x/fw.exe"},
                            std::vector<std::string>{"../x/fw.exe", "x/fw.exe"}}) {
    fs::remove_all(dir.path() / "w/out");
    std::vector<std::string> meet = {"--batch", "out"};
    meet.insert(meet.end(), order.begin(), order.end());
    EXPECT_EQ(RunBinary(meet, dir.path() / "w").status, 0);
    trees.push_back(Files(dir.path() / "w/out"));
  }
  EXPECT_EQ(trees[0], trees[1]);
  ASSERT_EQ(trees[0].size(), 2u);
  EXPECT_EQ(trees[0].at("x/fw.exe/FIRMWARE.BIN"), solo.at("x/fw.exe/FIRMWARE.BIN"));
  EXPECT_TRUE(trees[0].contains("x/fw.exe~2/FIRMWARE.BIN"));
}

}  // namespace
}  // namespace romcarve::test

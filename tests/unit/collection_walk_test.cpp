// The library's walk of a collection hands over what the batch writes over it: the same entries
// in the same order, and every image's bytes, a member's too, equal to the file the batch wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/options.h"
#include "run/collection.h"
#include "run/run.h"
#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

// What is kept of one entry, copied out so that it can be compared once the walk has returned.
struct Handed {
  std::string shown;
  std::string skipped;
  std::map<std::string, Bytes> images;  // by the name under OUTDIR: the bytes read
};

// Reads every row's image inside Source, while the reader passed to that call is at hand. An entry
// is stored even if it was skipped or has no rows, so both the order and the number of calls can
// be checked.
class Recorder final : public CollectionVisitor {
 public:
  explicit Recorder(std::size_t cancel_after = 0) : cancel_after_(cancel_after) {}
  void Source(const SourceEntry& entry, const ImageBytes& images) override {
    Handed handed{entry.shown, entry.skipped, {}};
    for (std::size_t i = 0; i < entry.rows.size(); ++i) {
      handed.images[entry.rows[i].info.name.typed] = images.Read(i);
    }
    handed_.push_back(std::move(handed));
  }
  // A count of 0 never cancels. With 2, this is false after the first entry and true from the
  // second on.
  bool Cancelled() override { return cancel_after_ != 0 && handed_.size() >= cancel_after_; }
  std::vector<Handed> handed_;

 private:
  std::size_t cancel_after_;
};

TEST(CollectionWalk, HandsOverWhatTheBatchWrites) {
  TempDir dir;
  dir.Write("coll/UPD.EXE", s::Concat({s::Filler(50000, 1), s::GenericImage(262144, 1, 3)}));
  dir.Write("coll/sub/PIECES.EXE", Pieces(3));
  dir.Write("coll/BENQ.EXE", Chain(4));
  dir.Write("coll/README.TXT", s::Filler(7000, 5));
  const std::string at = dir.path().string();
  // Zipping from inside coll keeps member names relative, such as sub/PIECES.EXE. The loose files
  // stay beside the archives, and outer.zip holds fw.zip, so one member lies two archives deep.
  ASSERT_EQ(
      std::system(("cd '" + at + "/coll' && zip -q fw.zip UPD.EXE sub/PIECES.EXE BENQ.EXE && " +
                   "zip -q outer.zip fw.zip")
                      .c_str()),
      0);
  const std::string coll = at + "/coll";

  std::string out;
  std::string err;
  Console console = CapturingConsole(out, err);
  PosixOs os;
  const std::vector<std::string> arguments = {"--batch", "--json", "-j", "1", at + "/out", coll};
  ASSERT_EQ(romcarve::Run(arguments, console, os), 0) << out << err;
  std::vector<std::string> paths;
  std::map<std::string, Bytes> written;
  for (const std::string& line : SplitLines(out, "\n")) {
    const nlohmann::json object = nlohmann::json::parse(line);
    if (!object.contains("path")) continue;
    paths.push_back(object["path"]);
    for (const auto& image : object["images"]) {
      const std::string file = image["file"];
      std::ifstream in(file, std::ios::binary);
      // The 5 is the length of "/out/": with `at` as "/tmp/x", "/tmp/x/out/A" is cut at 11 and
      // leaves "A", the form of name the recorder uses as its key.
      written[file.substr(at.size() + 5)] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
  }

  Recorder recorder;
  const std::vector<std::string> walked = {coll};
  // The batch was given no --max-member, so the walk takes the default limit too; a different one
  // could change which members are opened.
  WalkCollection(os, walked, {Options().max_member, true}, recorder);
  std::vector<std::string> shown;
  std::map<std::string, Bytes> read;
  for (const Handed& handed : recorder.handed_) {
    shown.push_back(handed.shown);
    // insert keeps the bytes already there if two entries hand over the same name.
    read.insert(handed.images.begin(), handed.images.end());
  }
  EXPECT_EQ(shown, paths);
  EXPECT_EQ(read, written);
  // Guards against two equal but incomplete maps: the piece inside both archives must be there.
  // substr(1) drops the leading slash, as names under OUTDIR have none.
  EXPECT_TRUE(read.contains(coll.substr(1) + "/outer.zip/fw.zip/sub/PIECES.EXE/FIRMWARE.BI2"));

  // Without archives, the files alone, as single runs; cancelled, no further entry.
  Recorder files;
  WalkCollection(os, walked, {Options().max_member, false}, files);
  // Four files written by the test plus fw.zip and outer.zip.
  EXPECT_EQ(files.handed_.size(), 6u);
  Recorder cancelled(2);
  WalkCollection(os, walked, {Options().max_member, true}, cancelled);
  EXPECT_EQ(cancelled.handed_.size(), 2u);
}

}  // namespace
}  // namespace romcarve::test

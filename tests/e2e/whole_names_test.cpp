// A mode without a target takes each argument as one name: updaters are named with blanks.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/harness.h"

namespace romcarve {
namespace {

namespace s = samples;
using test::Bytes;

Bytes OnePiece() {
  Bytes trailer = s::Filler(25000, 41);
  s::Put(trailer, 10, s::Identification(1));
  return s::Concat({s::Filler(30000, 1), s::SpecificPiece(1, 131072, 0), trailer});
}

TEST(WholeNames, ListAndBatchTakeAnArgumentWithBlanksAsOneName) {
  // Beside each name lies a file named by its first word, which a split would find. A typed
  // name with a control character is refused whole, as a single run would refuse it; the batch
  // takes names as found.
  struct Case {
    std::string name;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"LTR 52327S.EXE", true},
      {" lead.exe", true},
      {"two  blanks .exe", true},
#ifndef ROMCARVE_WINDOWS_BINARY
      {"fw\tupdate.exe", false},  // no Windows name holds a tab
#endif
  };
  for (const auto& [name, listed] : cases) {
    for (const bool dashes : {false, true}) {
      SCOPED_TRACE("'" + name + "'" + (dashes ? " after --" : ""));
      test::TempDir dir;
      dir.Write(name, OnePiece());
      dir.Write("LTR", s::Filler(70000, 4));
      dir.Write("fw", s::Filler(70000, 4));
      const std::vector<std::string> before =
          dashes ? std::vector<std::string>{"--"} : std::vector<std::string>{};
      const auto with = [&](std::vector<std::string> args, std::vector<std::string> rest) {
        args.insert(args.end(), before.begin(), before.end());
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
      };

      const test::RunResult text = test::RunBinary(with({"--list"}, {name}), dir.path());
      const test::RunResult json = test::RunBinary(with({"--list", "--json"}, {name}), dir.path());
      const test::RunResult batch = test::RunBinary(with({"--batch", "out"}, {name}), dir.path());
      EXPECT_EQ(batch.status, 0) << batch.out << batch.err;
      EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out" / name / "FIRMWARE.BIN"))
          << batch.out;
      if (!listed) {
        EXPECT_EQ(text.status, 64);
        EXPECT_EQ(text.err,
                  "romcarve: error 64: fw\\tupdate.exe: file name holds a control "
                  "character or a wildcard\n");
        EXPECT_EQ(json.status, 64);
        EXPECT_EQ(nlohmann::json::parse(json.out)["outcome"]["error"], 64);
        continue;
      }
      EXPECT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.err, "");
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_TRUE(text.out.starts_with("Images in " + upper + " (")) << text.out;
      EXPECT_NE(text.out.find("  FIRMWARE.BIN\n"), std::string::npos) << text.out;

      EXPECT_EQ(json.status, 0) << json.err;
      const auto document = nlohmann::json::parse(json.out);
      EXPECT_EQ(document["source"]["name"], upper);
      EXPECT_EQ(document["source"]["file"], name);
      EXPECT_EQ(document["images"].size(), 1u);

      // A target after the source is still the single run's, trimmed; three or more names are a
      // collection.
      const test::RunResult target =
          test::RunBinary(with({"--list"}, {name, " my fw.bin "}), dir.path());
      EXPECT_NE(target.out.find("  my fw.bin\n"), std::string::npos) << target.out;
    }
  }
}

}  // namespace
}  // namespace romcarve

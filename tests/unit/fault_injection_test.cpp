// Every host call a whole run makes is failed in turn, with each of the errno values a full, broken
// or read-only disk gives. The run must say so (error report, mapped number as exit status) or,
// for a call it can do without, end exactly as without the fault; and never leave a partial image
// under a target name, a changed old target, a temporary file or an open descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "run/run.h"
#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/faulty_os.h"
#include "support/harness.h"
#include "support/shrinking_os.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

Bytes Pieces() {
  return s::Concat({s::Filler(30000, 3), s::SpecificPiece(1, 65536, 1), s::Filler(25000, 4),
                    s::SpecificPiece(4, 65536, 2), s::Filler(25000, 5),
                    s::SpecificPiece(5, 65536, 3), s::Filler(25000, 6)});
}

Bytes Generic() {
  return s::Concat({s::Filler(40000, 1), s::GenericImage(131072, 1), s::Filler(30000, 2)});
}

Bytes Benq() {
  return s::Concat({s::Filler(40000, 4), s::BenqGroup(false, s::Filler(32768, 20)),
                    s::BenqGroup(true, s::Filler(32768, 21)), s::Filler(30000, 5)});
}

struct Scenario {
  const char* name;
  Bytes (*source)();
  std::vector<std::string> targets;  // every name the run writes
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"Pieces", Pieces, {"FIRM.BIN", "FIRM.BI1", "FIRM.BI2"}},
      {"Generic", Generic, {"FIRM.BIN"}},
      {"Benq", Benq, {"FIRM.BIN"}},
  };
  return scenarios;
}

struct Failure {
  const char* name;
  int error;
  int number;  // what the error report must show
};

constexpr Failure kFailures[] = {
    {"ENOSPC", ENOSPC, 61}, {"EIO", EIO, 57},       {"EACCES", EACCES, 75},
    {"EROFS", EROFS, 70},   {"EMFILE", EMFILE, 67}, {"EFBIG", EFBIG, 61},
};

// What the target names hold before the run.
enum class Before { kNothing, kOldTargets, kLinkedTarget };

std::string OldImage(const std::string& name) { return "an older image under " + name; }

void Prepare(const TempDir& dir, const Scenario& scenario, Before before) {
  dir.Write("FW.EXE", scenario.source());
  if (before == Before::kOldTargets) {
    for (const std::string& name : scenario.targets) {
      fs::permissions(dir.Write(name, OldImage(name)), fs::perms(0640));
    }
  }
  if (before == Before::kLinkedTarget) {
    dir.Write("real/FIRM.BIN", OldImage("real/FIRM.BIN"));
    fs::create_symlink("real/FIRM.BIN", dir.path() / "FIRM.BIN");
  }
}

// Reads in one piece: the sweep reads thousands of files.
Bytes ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  Bytes bytes(static_cast<std::size_t>(fs::file_size(path)));
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Every file below `dir` by relative path; a link as the text of where it points.
std::map<std::string, Bytes> Files(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    if (entry.is_symlink()) {
      const std::string link = "-> " + fs::read_symlink(entry.path()).string();
      files[name] = Bytes(link.begin(), link.end());
    } else if (entry.is_regular_file()) {
      files[name] = ReadFile(entry.path());
    }
  }
  return files;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, Bytes> files;  // as Files() gives them
};

Result RunIn(const TempDir& dir, Os& os) {
  Result result;
  Console console = CapturingConsole(result.out, result.err);
  const std::vector<std::string> arguments = {(dir.path() / "FW.EXE").string(),
                                              (dir.path() / "FIRM.BIN").string()};
  result.status = Run(arguments, console, os);
  // Each run has its own directory; what it printed about it is compared without it.
  std::string shown = dir.path().string();
  std::transform(shown.begin(), shown.end(), shown.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
  for (std::size_t at; (at = result.out.find(shown)) != std::string::npos;) {
    result.out.replace(at, shown.size(), "DIR");
  }
  result.files = Files(dir.path());
  return result;
}

// Calls without which the run cannot go on. The rest have a fallback: a name that cannot be
// looked at is looked up another way and checked again, the source is only read, a source that
// cannot be mapped is read, pages left mapped only cost memory, and ownership is restored only
// as a courtesy.
bool Indispensable(const CallRecord& call) {
  switch (call.call) {
    case OsCall::kStat:
    case OsCall::kLstat:
    case OsCall::kReadLink:
    case OsCall::kListDirectory:
    case OsCall::kFchown:
    case OsCall::kMapRead:
    case OsCall::kUnmap:
    // A directory is only read through its handle: closing it loses nothing.
    case OsCall::kCloseDirectory:
      return false;
    case OsCall::kClose:
      return call.on_writable;
    default:
      return true;
  }
}

std::string Describe(const CallRecord& call) {
  std::string text(NameOf(call.call));
  if (call.call == OsCall::kClose) text += call.on_writable ? " of a target" : " of the source";
  return text;
}

struct Case {
  std::size_t scenario;
  Before before;
  Failure failure;
  bool maps = true;  // false: the source is read, never mapped
};

std::string NameOf(const Case& c) {
  constexpr const char* kBefore[] = {"_", "OverOldTargets_", "ThroughALink_"};
  return Scenarios()[c.scenario].name + std::string(kBefore[static_cast<int>(c.before)]) +
         c.failure.name + (c.maps ? "" : "_Read");
}

void PrintTo(const Case& c, std::ostream* os) { *os << NameOf(c); }

class FaultSweep : public ::testing::TestWithParam<Case> {};

TEST_P(FaultSweep, EveryFailedCallIsReportedOrSurvivedAndLosesNothing) {
  const Scenario& scenario = Scenarios()[GetParam().scenario];
  const Failure& failure = GetParam().failure;

  TempDir clean_dir;
  Prepare(clean_dir, scenario, GetParam().before);
  const std::map<std::string, Bytes> before = Files(clean_dir.path());
  FaultyOs recorder({std::nullopt, 0, 0, GetParam().maps});
  const Result clean = RunIn(clean_dir, recorder);
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const std::vector<CallRecord> calls = recorder.calls();
  std::set<std::string> tolerated;

  for (std::size_t n = 1; n <= calls.size(); ++n) {
    const CallRecord& call = calls[n - 1];
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls.size()) + ": " +
                 Describe(call) + " fails with " + failure.name);
    TempDir dir;
    Prepare(dir, scenario, GetParam().before);
    FaultyOs os({std::nullopt, static_cast<int>(n), failure.error, GetParam().maps});
    const Result run = RunIn(dir, os);
    ASSERT_TRUE(os.fired());

    EXPECT_EQ(os.open_descriptors(), 0u);
    // Each file is as it was before the run or as a good run leaves it, never in between; the
    // source is never changed and nothing else is left behind.
    for (const auto& [name, bytes] : run.files) {
      ASSERT_TRUE(clean.files.contains(name)) << "left behind: " << name;
      const auto old = before.find(name);
      const bool as_before = old != before.end() && bytes == old->second;
      EXPECT_TRUE(as_before || bytes == clean.files.at(name))
          << name << " holds " << bytes.size() << " bytes";
    }
    for (const auto& [name, bytes] : before) EXPECT_TRUE(run.files.contains(name)) << name;

    if (run.status == clean.status && run.out == clean.out) {
      EXPECT_FALSE(Indispensable(call)) << "a failed call passed unnoticed";
      EXPECT_EQ(run.files, clean.files);
      tolerated.insert(Describe(call));
      continue;
    }
    EXPECT_EQ(run.status, failure.number);
    const std::string report = ErrorReport(failure.number);
    ASSERT_TRUE(run.out.ends_with(report)) << run.out;
    // What came before the report is what a good run says up to there, and no more.
    const std::string said = run.out.substr(0, run.out.size() - report.size());
    EXPECT_TRUE(clean.out.starts_with(said)) << said;
    EXPECT_TRUE(said.empty() || said.ends_with("\r\n"));
    for (const std::string& line : SplitLines(said)) {
      const std::string saved = "A piece of firmware has been saved to ";
      if (!line.starts_with(saved)) continue;
      const std::string name = line.substr(saved.size() + std::string("DIR/").size());
      EXPECT_EQ(run.files.at(name), clean.files.at(name)) << name << " was announced";
    }
    EXPECT_TRUE(run.err.starts_with("romcarve: error " + std::to_string(failure.number) + ": "))
        << run.err;
  }

  std::string list;
  for (const std::string& call : tolerated) list += (list.empty() ? "" : ", ") + call;
  std::cout << "[          ] " << calls.size()
            << " calls failed in turn; tolerated: " << (list.empty() ? "none" : list) << "\n";
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (std::size_t scenario = 0; scenario < Scenarios().size(); ++scenario) {
    for (const Before before : {Before::kNothing, Before::kOldTargets, Before::kLinkedTarget}) {
      for (const Failure& failure : kFailures) {
        // Each once with the source mapped, once with it read by a host that maps nothing.
        for (const bool maps : {true, false}) cases.push_back({scenario, before, failure, maps});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return NameOf(param.param);
                         });

// A source cut short by another program while it is mapped ends the run in the error report, not
// by SIGBUS, and leaves no image: cut during the sweep (the pieces are saved only after it), and
// cut while a piece is written from its mapping (the temporary file goes).
TEST(SourceCutShort, WhileMappedEndsInError57AndWritesNothing) {
  struct Cut {
    const char* when;
    Bytes (*source)();
    int nth_map;  // the mapping after which the file is cut
    std::int64_t length;
  };
  const Cut cuts[] = {
      {"in the sweep",
       [] {
         return s::Concat({s::Filler(3000000, 7), Pieces()});
       },
       1, 1000000},
      // One piece for the sweep, then the first image's own mapping.
      {"writing an image", Pieces, 2, 40000},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.when);
    TempDir dir;
    dir.Write("FW.EXE", cut.source());
    ShrinkingOs os((dir.path() / "FW.EXE").string(), cut.nth_map, cut.length);
    const Result run = RunIn(dir, os);
    ASSERT_TRUE(os.shrunk());
    EXPECT_EQ(run.status, 57);
    EXPECT_TRUE(run.out.ends_with(ErrorReport(57))) << run.out;
    EXPECT_EQ(run.err, "romcarve: error 57: " + (dir.path() / "FW.EXE").string() +
                           ": the source changed while it was read\n");
    EXPECT_EQ(run.files.size(), 1u) << "something was written";
    EXPECT_EQ(run.files.at("FW.EXE").size(), static_cast<std::size_t>(cut.length));
  }
}

// A name printed is a name kept: each image's bytes are flushed before its rename, and its
// directory after it, before the run says the image is written; a directory that cannot be
// flushed fails the run with its error and no Done OK.
TEST(FaultyOs, AnImageIsFlushedThenRenamedThenItsDirectoryFlushed) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    TempDir dir;
    Prepare(dir, scenario, Before::kNothing);
    FaultyOs recorder;
    ASSERT_EQ(RunIn(dir, recorder).status, 0);
    std::string order;
    for (const CallRecord& call : recorder.calls()) {
      if (call.call == OsCall::kFsync && call.on_writable) order += "F";
      if (call.call == OsCall::kRename || call.call == OsCall::kRenameAt) order += "R";
      if (call.call == OsCall::kSyncDirectory) order += "D";
    }
    std::string expected;
    for (std::size_t k = 0; k < scenario.targets.size(); ++k) expected += "FRD";
    EXPECT_EQ(order, expected);

    TempDir failing;
    Prepare(failing, scenario, Before::kNothing);
    FaultyOs os({OsCall::kSyncDirectory, 1, EIO});
    const Result run = RunIn(failing, os);
    EXPECT_EQ(run.status, 57);
    EXPECT_EQ(run.out.find("Done OK."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("saved to"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(ErrorReport(57))) << run.out;
    EXPECT_EQ(os.open_descriptors(), 0u);
  }
}

// Counting one operation: the second piece's rename fails after the first piece is in place.
TEST(FaultyOs, ASecondPieceThatCannotBeRenamedLeavesTheFirstAndTheOldSecond) {
  TempDir dir;
  Prepare(dir, Scenarios()[0], Before::kOldTargets);
  FaultyOs os({OsCall::kRename, 2, EIO});
  const Result run = RunIn(dir, os);
  EXPECT_EQ(run.status, 57);
  EXPECT_NE(
      run.out.find("A piece of firmware has been saved to DIR/FIRM.BIN\r\nError 57 has occured"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.files.at("FIRM.BIN").size(), 65536u);
  EXPECT_EQ(dir.ReadText("FIRM.BI1"), OldImage("FIRM.BI1"));
  EXPECT_EQ(dir.ReadText("FIRM.BI2"), OldImage("FIRM.BI2"));
  EXPECT_EQ(run.files.size(), 4u);
  EXPECT_EQ(os.open_descriptors(), 0u);
}

// A target link that cannot be read must not be taken for a file: writing over it would replace
// the link and leave the file it names as it was, after a run that said all went well.
TEST(FaultyOs, ALinkThatCannotBeReadIsReportedNotReplaced) {
  for (const OsCall call : {OsCall::kLstat, OsCall::kReadLink}) {
    SCOPED_TRACE(std::string(NameOf(call)));
    // The link's own lookup is the last call of its kind before the temporary file is made.
    int nth = 0;
    {
      TempDir probe;
      Prepare(probe, Scenarios()[1], Before::kLinkedTarget);
      FaultyOs recorder;
      (void)RunIn(probe, recorder);
      for (const CallRecord& record : recorder.calls()) {
        if (record.call == OsCall::kMakeTemporary) break;
        if (record.call == call) ++nth;
      }
    }
    TempDir dir;
    Prepare(dir, Scenarios()[1], Before::kLinkedTarget);
    const auto before = Files(dir.path());
    FaultyOs os({call, nth, EIO});
    const Result run = RunIn(dir, os);
    EXPECT_EQ(run.status, 57) << run.out;
    EXPECT_EQ(run.files, before);
  }
}

}  // namespace
}  // namespace romcarve::test

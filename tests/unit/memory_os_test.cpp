// The in-memory host stands in for the real one when fuzzing, so whole runs on both must agree:
// what they print, how they end, and every file they leave, on good runs and on failures.
#include "support/memory_os.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "run/run.h"
#include "samples/sample_builder.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

// What a case puts in its directory, said once for both hosts.
struct Layout {
  std::map<std::string, Bytes> files;
  // The cases list only names that must themselves be directories, such as FIRM.BIN. Parents of
  // files, such as Sub and real, are not listed.
  std::vector<std::string> directories;
  std::map<std::string, std::string> links;  // name -> what it points to
};

// The defaults let a case state only what differs; most use FW.EXE and FIRM.BIN.
struct Case {
  const char* name;
  Layout layout;
  std::string source = "FW.EXE";  // relative to the case's directory
  std::string target = "FIRM.BIN";
};

// Everything in which the two hosts must agree. Paths in the tree are relative because the hosts
// run in different directories.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> tree;  // relative path -> kind, mode and content
  // Being defaulted, the comparison takes in any field added later.
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "status " << outcome.status << "\n" << outcome.out << outcome.err;
  // Only the length of an entry is printed, since its content can be a whole image of more than
  // 100 KB.
  for (const auto& [path, entry] : outcome.tree) *os << path << ": " << entry.size() << "\n";
}

// Packs an entry into one string so that trees compare as plain maps. The mask drops file type
// bits, and the mode appears in decimal: a file with mode 0644 holding "old" becomes "f 420 old".
std::string Describe(char kind, unsigned mode, const std::string& content) {
  return std::string(1, kind) + " " + std::to_string(mode & 07777) + " " + content;
}

Outcome RunOn(Os& os, const fs::path& dir, const Case& c) {
  Outcome outcome;
  // The console gets the outcome's own strings, so what the run prints lands there directly.
  Console console = CapturingConsole(outcome.out, outcome.err);
  const std::vector<std::string> arguments = {(dir / c.source).string(), (dir / c.target).string()};
  outcome.status = Run(arguments, console, os);
  return outcome;
}

// Lays out the case in a temporary directory, runs it, and records the tree afterwards. Last, it
// rewrites the directory's path in the output to the one InMemory uses.
Outcome OnDisk(const Case& c) {
  TempDir dir;
  const Layout& layout = c.layout;
  for (const auto& name : layout.directories) fs::create_directories(dir.path() / name);
  for (const auto& [name, bytes] : layout.files) dir.Write(name, bytes);
  for (const auto& [name, target] : layout.links) fs::create_symlink(target, dir.path() / name);
  PosixOs os;
  Outcome outcome = RunOn(os, dir.path(), c);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().lexically_relative(dir.path()).generic_string();
    // Looks at the link itself. Following it would record a linked FIRM.BIN as a regular file and
    // hide whether the run had replaced the link.
    const auto status = fs::symlink_status(entry.path());
    const auto mode = static_cast<unsigned>(status.permissions());
    if (fs::is_symlink(status)) {
      // Links get the same fixed mode on both hosts, so their permissions play no part in the
      // comparison.
      outcome.tree[name] = Describe('l', 0777, fs::read_symlink(entry.path()).string());
    } else if (fs::is_directory(status)) {
      outcome.tree[name] = Describe('d', mode, "");
    } else {
      outcome.tree[name] = Describe('f', mode, dir.ReadText(name));
    }
  }
  // Both hosts must print the same names; the directory's own differs.
  const std::string shown = [&] {
    std::string text = dir.path().string();
    // Only ASCII letters change: 'a' is 97 and becomes 'A', 65. The result is the spelling of the
    // directory in capitals.
    for (char& ch : text) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    return text;
  }();
  for (std::string* text : {&outcome.out, &outcome.err}) {
    for (const std::string& spelling : {shown, dir.path().string()}) {
      // Each search starts again from the front, so the loop ends only because the replacement
      // does not contain the spelling sought.
      for (std::size_t at; (at = text->find(spelling)) != std::string::npos;) {
        text->replace(at, spelling.size(), spelling == shown ? "/CASE" : "/case");
      }
    }
  }
  return outcome;
}

Outcome InMemory(const Case& c) {
  // Must match the name that OnDisk substitutes, in both spellings, or the outputs would differ.
  const fs::path dir = "/case";
  MemoryOs os;
  os.AddDirectory(dir.string());
  const Layout& layout = c.layout;
  for (const auto& name : layout.directories) os.AddDirectory((dir / name).string());
  for (const auto& [name, bytes] : layout.files) os.AddFile((dir / name).string(), bytes);
  for (const auto& [name, target] : layout.links) os.AddSymlink((dir / name).string(), target);
  Outcome outcome = RunOn(os, dir, c);
  // A run must close every descriptor it opened, on failures too. Only the in-memory host can be
  // asked for this.
  EXPECT_EQ(os.OpenDescriptors(), 0u);
  for (const auto& [path, entry] : os.Tree()) {
    // Skips entries outside the case and the directory itself, which the walk on disk does not
    // list either.
    if (!path.starts_with("/case/")) continue;
    // Drops the six characters of "/case/", so "/case/real/fw.bin" becomes "real/fw.bin", the key
    // used on disk.
    const std::string name = path.substr(6);
    switch (entry.kind) {
      case MemoryOs::Kind::kSymlink:
        outcome.tree[name] = Describe('l', 0777, entry.link);
        break;
      case MemoryOs::Kind::kDirectory:
        outcome.tree[name] = Describe('d', entry.permissions, "");
        break;
      case MemoryOs::Kind::kFile:
        outcome.tree[name] =
            Describe('f', entry.permissions, std::string(entry.bytes->begin(), entry.bytes->end()));
        break;
    }
  }
  return outcome;
}

Bytes Generic() {
  // A form 3 signature lies behind the image's last byte, so it is appended as a separate part.
  return s::Concat(
      {s::Filler(30000, 1), s::GenericImage(131072, 3), s::OtisSignature(), s::Filler(20000, 2)});
}

Bytes Pieces() {
  return s::Concat({s::Filler(3000, 3), s::SpecificPiece(2, 65536, 1), s::Filler(2500, 4),
                    s::SpecificPiece(6, 65536, 2), s::Filler(25000, 5)});
}

Bytes Chain() {
  // The two groups stand back to back, with filler only around them.
  return s::Concat({s::Filler(4000, 4), s::BenqGroup(false, s::Filler(32768, 20)),
                    s::BenqGroup(true, s::Filler(32768, 21)), s::Filler(3000, 5)});
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Layout Source(Bytes bytes) { return {{{"FW.EXE", std::move(bytes)}}, {}, {}}; }

std::vector<Case> Cases() {
  Layout old_target = Source(Generic());
  old_target.files["FIRM.BIN"] = Text("old");
  Layout linked_target = Source(Pieces());
  linked_target.files["real/fw.bin"] = Text("old");
  // The link's text is relative to the directory it lies in, so the same layout works under both
  // roots.
  linked_target.links["FIRM.BIN"] = "real/fw.bin";
  Layout directory_target = Source(Chain());
  directory_target.directories.push_back("FIRM.BIN");
  Layout source_link = Source(Generic());
  // The target leads back to the source, so a run that wrote through it would overwrite its own
  // input.
  source_link.links["FIRM.BIN"] = "FW.EXE";
  return {
      {"Generic", Source(Generic())},
      {"TwoPieces", Source(Pieces())},
      {"Chain", Source(Chain())},
      {"NothingFound", Source(s::Filler(50000, 6))},
      {"SourceInOtherCase", {{{"Sub/fw.exe", Chain()}}, {}, {}}, "SUB/FW.EXE"},
      {"OldTargetReplaced", old_target},
      {"LinkedTargetReplacesWhatItPointsTo", linked_target},
      {"MissingSource", {}},
      {"SourceInMissingDirectory", {}, "nodir/FW.EXE"},
      {"SourceIsADirectory", {{}, {"FW.EXE"}, {}}},
      {"TargetInMissingDirectory", Source(Generic()), "FW.EXE", "nodir/FIRM.BIN"},
      {"TargetIsADirectory", directory_target},
      {"TargetIsTheSourceThroughALink", source_link},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MemoryOsAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryOsAgreement, RunsAsOnDisk) {
  // The disk run goes first and serves as the expected value; the in-memory host has to match it.
  const Outcome disk = OnDisk(GetParam());
  EXPECT_EQ(InMemory(GetParam()), disk);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryOsAgreement, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace romcarve::test

// The batch and the list mode on the fuzz input as an archive, in memory. After every run it
// checks what hostile archives must never break: nothing written but images under OUTDIR, no
// link, no temporary file left, no descriptor open, the source as it was, and output that says
// exactly what was written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "run/run.h"
#include "support/memory_os.h"

namespace {

using romcarve::test::MemoryOs;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kSource = "/in/fw.zip";

// Batch() and List() each build a fresh MemoryOs and start the tool through RunIn(), which leaves
// the output and exit status in the members. CheckTree() then judges the file tree and Lines() and
// Parse() the output. Every check goes through Require(), which aborts, so code behind a check may
// rely on it.
class Checker {
 public:
  explicit Checker(std::span<const std::uint8_t> input) : input_(input.begin(), input.end()) {}

  void Batch(bool json) {
    MemoryOs os;
    // One worker, because the in-memory file system is for one thread.
    std::vector<std::string> arguments = {
        "--batch", "-j", "1", "--max-member", "8M", "/out", std::string(kSource)};
    if (json) arguments.insert(arguments.begin(), "--json");
    const int status = RunIn(os, arguments);
    Require(status >= 0 && status <= 2, "exit status " + std::to_string(status));
    const std::set<std::string> written = CheckTree(os);
    const std::vector<std::string> lines = Lines();
    Require(!lines.empty() && lines.back().starts_with(json ? "{\"summary\"" : "Batch: "),
            "no summary");
    if (!json) {
      for (const std::string& file : written) {
        // Text output is only searched for each written path; the comparison in both directions
        // needs the JSON objects below.
        Require(out_.find(file) != std::string::npos, "a file no line names: " + file);
      }
      return;
    }
    std::set<std::string> announced;
    // The bound leaves out the last line, the summary checked above: of three lines, 0 and 1 are
    // parsed as objects.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const auto object = Parse(lines[i]);
      Require(object.contains("path") && object["images"].size() == object["files"].size(),
              "object " + lines[i]);
      for (const auto& image : object["images"]) {
        const std::string file = image["file"];
        // Must come before the size check, whose at() would throw for a path that is not in the
        // tree.
        Require(written.count(file) == 1, "announced but not written: " + file);
        Require(image["size"] == os.Tree().at(file).bytes->size(), "size of " + file);
        Require(announced.insert(file).second, "announced twice: " + file);
      }
    }
    // Each announced file is known to be written by now, so a difference here means a written file
    // that no object named.
    Require(announced == written, "written but not announced");
  }

  void List() {
    MemoryOs os;
    const int status = RunIn(os, {"--list", "--json", "--max-member", "8M", std::string(kSource)});
    Require(status >= 0 && status <= 2, "exit status " + std::to_string(status));
    Require(CheckTree(os).empty(), "the list mode wrote a file");
    // The document may span several lines. Joining them without their line feeds keeps its
    // meaning, since a JSON string cannot hold a raw one.
    std::string document;
    for (const std::string& line : Lines()) document += line;
    const auto parsed = Parse(document);
    if (parsed.contains("members")) {
      Require(parsed["exit_status"] == status, "exit status of the document");
      for (const auto& member : parsed["members"]) {
        const std::string path = member["path"];
        // Member paths begin with the source path in capitals: /in/fw.zip gives /IN/FW.ZIP/.
        Require(path.starts_with("/IN/FW.ZIP/"), "member path " + path);
      }
    }
  }

 private:
  int RunIn(MemoryOs& os, const std::vector<std::string>& arguments) {
    os.AddDirectory("/tmp");
    os.AddFile(std::string(kSource), input_);
    // Kept so that CheckTree() also notices a source replaced by a new file with the same bytes.
    source_inode_ = os.Tree().at(std::string(kSource)).inode;
    // Both modes share one Checker; without clearing, the list would be parsed together with the
    // batch's output.
    out_.clear();
    err_.clear();
    romcarve::Console console(
        [&](std::string_view text) {
          out_ += text;
          return true;
        },
        [&](std::string_view text) {
          err_ += text;
          return true;
        },
        romcarve::ConsoleStyle{});
    status_ = romcarve::Run(arguments, console, os);
    Require(os.OpenDescriptors() == 0, "a descriptor was left open");
    return status_;
  }

  // The image files under /out; everything else must be as it was.
  std::set<std::string> CheckTree(MemoryOs& os) {
    std::set<std::string> images;
    for (const auto& [path, entry] : os.Tree()) {
      // Only the directories themselves are passed over; a file left in /tmp still fails the /out/
      // check below.
      if (path == "/in" || path == "/tmp" || path == "/out") continue;
      if (path == kSource) {
        Require(entry.kind == MemoryOs::Kind::kFile && entry.inode == source_inode_ &&
                    *entry.bytes == input_,
                "the source changed");
        continue;
      }
      Require(path.starts_with("/out/"), "written outside OUTDIR: " + path);
      Require(entry.kind != MemoryOs::Kind::kSymlink, "made a link: " + path);
      if (entry.kind == MemoryOs::Kind::kDirectory) continue;
      const std::string name = path.substr(path.rfind('/') + 1);
      // The prefix has 11 characters, so exactly one is free: FIRMWARE.BIN and FIRMWARE.BI1 pass.
      Require(name.size() == 12 && name.starts_with("FIRMWARE.BI"), "not an image: " + path);
      images.insert(path);
    }
    return images;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < out_.size()) {
      const std::size_t end = out_.find('\n', begin);
      // Also keeps the loop finite: npos + 1 wraps to 0 and would start over. "a\nb\n" gives two
      // lines, "a\nb" aborts.
      Require(end != std::string::npos, "a line without its end");
      lines.push_back(out_.substr(begin, end - begin));
      begin = end + 1;
    }
    return lines;
  }

  nlohmann::json Parse(const std::string& text) const {
    try {
      return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
      Require(false, std::string("no JSON: ") + error.what());
    }
    return {};
  }

  // Aborting makes libFuzzer report the input as a crash; the printed output is that of the latest
  // run.
  void Require(bool condition, const std::string& what) const {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\nexit status %d\n--- stdout ---\n%s--- stderr ---\n%s",
                 what.c_str(), status_, out_.c_str(), err_.c_str());
    std::abort();
  }

  Bytes input_;
  ino_t source_inode_ = 0;
  std::string out_;
  std::string err_;
  int status_ = -1;
};

}  // namespace

// libFuzzer calls this once, before the first input. The path must be the directory RunIn() adds.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Members are streamed into the memory file system's temporary directory.
  ::setenv("TMPDIR", "/tmp", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Checker checker(std::span<const std::uint8_t>(data, size));
  // The parity of the size picks the output form, so an input repeats the same way; an empty one
  // runs with JSON.
  checker.Batch(size % 2 == 0);
  checker.List();
  return 0;
}

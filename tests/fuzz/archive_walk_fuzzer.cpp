// One walk of the fuzz input as an archive, in memory: libarchive reads the buffer through the
// tool's reader, every member is streamed into a temporary file of the in-memory file system and
// archives among the members are walked in turn, as deep as the batch opens them. No command
// line, no batch, no console: thousands of times faster than the archive fuzzer.
//
// After every walk it checks what the reader promises of any archive: each member ends in exactly
// one of its bytes, a reason it was skipped or libarchive's text for its damage; no member
// outgrows --max-member or the expansion a member may have from the archive bytes there are, nor
// comes out shorter than its header says; passing over members finds the same members as
// streaming them; and nothing is left behind, neither a descriptor nor a file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/source_file.h"
#include "run/deep_search.h"
#include "support/memory_os.h"

namespace {

using romcarve::test::MemoryOs;
using Bytes = std::vector<std::uint8_t>;

// --max-member: the batch's usual limit, or for inputs of odd length one below the size of most
// updaters, so that members are skipped by their headers and while they stream.
constexpr std::int64_t kMaxMember = std::int64_t{8} << 20;
constexpr std::int64_t kSmallMaxMember = 65536;
// libarchive's reads through the tool, which a member's expansion is measured against besides
// the archive bytes read for it.
constexpr std::int64_t kReadBlock = 65536;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "broken: %s\n", what.c_str());
  std::abort();
}

void Require(bool condition, const std::string& what) {
  if (!condition) Broken(what);
}

struct Seen {
  std::string name;
  romcarve::Member::Kind kind;
  std::optional<std::int64_t> size;
  bool operator==(const Seen&) const = default;
};

struct Walked {
  std::vector<Seen> members;
  bool clean = true;  // read to its end, no member damaged
};

// Every member of `source`; with `stream`, each file member into a temporary file, checked, and
// walked in turn when it is an archive, down to the levels the batch opens, all within one budget
// as the batch's are.
Walked Walk(MemoryOs& os, romcarve::SourceFile& source, romcarve::ExpansionBudget& budget,
            std::int64_t max_member, bool stream, int level) {
  Walked walked;
  const std::unique_ptr<romcarve::Archive> archive = romcarve::Archive::Open(source, budget);
  if (!archive) return walked;
  Require(!archive->format().empty(), "an archive of no format");
  const std::int64_t most = romcarve::kMostExpansion * (source.FileLength() + kReadBlock);
  romcarve::Member member;
  while (archive->Next(member)) {
    walked.members.push_back({member.name, member.kind, member.size});
    if (!stream || member.kind != romcarve::Member::Kind::kFile) continue;
    const romcarve::Extracted got = archive->Extract(os, max_member);
    const int ends = (got.fd >= 0) + !got.skipped.empty() + !got.damaged.empty();
    Require(ends == 1, "a member that ended in " + std::to_string(ends) + " ways: " + member.name);
    if (!got.damaged.empty()) walked.clean = false;
    if (got.fd < 0) continue;
    romcarve::SourceFile bytes(os, got.fd, member.name);
    const std::int64_t length = bytes.FileLength();
    Require(length <= max_member, "past --max-member: " + member.name);
    Require(length <= most, "past the expansion a member may have: " + member.name);
    Require(!member.size || length >= *member.size, "shorter than its header says: " + member.name +
                                                        ", " + std::to_string(length) + " of " +
                                                        std::to_string(*member.size) + " bytes");
    if (level < romcarve::kMostArchiveLevels) Walk(os, bytes, budget, max_member, true, level + 1);
  }
  if (!archive->Stopped().empty()) walked.clean = false;
  return walked;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Members are streamed into the memory file system's temporary directory.
  ::setenv("TMPDIR", "/tmp", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryOs os;
  os.AddDirectory("/tmp");
  os.AddFile("/A", Bytes(data, data + size));
  const auto before = os.Tree().size();
  const std::int64_t max_member = size % 2 == 0 ? kMaxMember : kSmallMaxMember;
  Walked streamed;
  Walked passed;
  try {
    romcarve::SourceFile source(os, "A");
    romcarve::ExpansionBudget budget(source.FileLength());
    streamed = Walk(os, source, budget, max_member, true, 1);
  } catch (const std::exception&) {
    // A temporary file that cannot be had is the batch's to report.
    streamed.clean = false;
  }
  try {
    romcarve::SourceFile source(os, "A");
    romcarve::ExpansionBudget budget(source.FileLength());
    passed = Walk(os, source, budget, max_member, false, 1);
  } catch (const std::exception&) {
    passed.clean = false;
  }
  Require(os.OpenDescriptors() == 0, "a descriptor was left open");
  Require(os.Tree().size() == before, "a file was left behind");
  if (streamed.clean && passed.clean) {
    Require(streamed.members == passed.members, "passing over members finds other members");
  }
  return 0;
}

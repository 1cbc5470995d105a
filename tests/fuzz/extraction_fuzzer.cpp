// A whole run on the fuzz input, in memory: its command line and its updater both come from the
// input. The bytes up to the first NUL are the arguments, separated by \x01 (\x02 stands for a NUL
// inside one); an empty command line is no argument. The rest is the updater, /FW.EXE in a small
// tree that also holds programs, older images, a directory, links and names that differ in
// letter case only.
//
// After every run it checks what a user relies on. A usage error exits 2 with its two lines on
// standard error, nothing on standard output and nothing touched; --help, --version and the
// credits print their text and touch nothing. An extraction prints only the tool's lines in an
// order the tool can print them, refuses exactly the names the host and the target rules refuse
// with the error number and text they call for, and writes images that are exact copies of the
// source; --list tells what the same extraction does, writing nothing. Whatever the run, no file
// other than the images it reports is made or changed, and the source stays as it was.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "archive/archive.h"
#include "console/banner.h"
#include "console/console.h"
#include "files/file_marks.h"
#include "files/names.h"
#include "files/source_file.h"
#include "run/run.h"
#include "support/memory_os.h"

namespace {

using romcarve::test::MemoryOs;
using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
constexpr std::string_view Raw(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

constexpr std::int64_t k64K = 65536;
constexpr std::size_t kBlock = 16384;

constexpr std::array<std::string_view, 6> kBankHeaders = {
    Raw("\x02\x00\x2E\x02"), Raw("\x02\xEF\x97"),     Raw("\x02\x06\x7B\x02"),
    Raw("\x02\x06\x1C\x02"), Raw("\x02\x60\x00\x02"), Raw("\x02\x05\x3E\x02"),
};

struct PieceType {
  std::string_view start;
  std::size_t start_offset;  // where the start pattern stands in the piece
  std::string_view end;
};

constexpr std::array<PieceType, 6> kPieceTypes = {{
    {Raw("\x02\x00\x5B\xD9"), 0, Raw("\x00\x00\x00\x46")},
    {Raw("\x02\x42\x98\xC6"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x00\x00\x05\xF4"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x02\x41\xBC\xC6"), 0, Raw("\xFF\xFF\xFF\xFF")},
    {Raw("\x02\x4F\x55\x02"), 0, Raw("\x00\x00\x00\x59")},
    {Raw("LITE-ON LTR-BOOT"), 674, Raw("\xFF\xFF\xFF\xFF")},
}};

constexpr std::array<std::string_view, 2> kGroupHeaders = {
    Raw("BENQ CD-RW UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
    Raw("API CD-ROM UPGRADE\0\0\0\0\0\0\0\0\0\0\0\0"),
};

// A block that begins with one of these ends its group and is never written.
constexpr std::array<std::string_view, 8> kStopWords = {"*one", " two", " thr", "efou",
                                                        "rfiv", "esix", " sev", "eeig"};

const std::string kTooMany =
    "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
    "is 10. Please consider getting a whole new and better firmware file!";

const std::array<std::string, 4> kUsageLines = {
    "Parameters: ROMCARVE <exefile> <epromfile>",
    "The operation is done immediately and any existing file is overwritten.",
    "No file is overwritten, if the source file didn't contain a valid firmware.",
    "Use the /thanx parameter to display credits!",
};

const std::string kUsageDiagnostic =
    "usage: romcarve [--force | --no-clobber] <exefile> <epromfile>; romcarve --help shows every "
    "option\n";

// The name a list takes for the target when the command line gives none.
const std::string kAssumedTarget = "FIRMWARE.BIN";

bool IsPowerOfTwo(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

bool HasAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view pattern) {
  return offset + pattern.size() <= bytes.size() &&
         std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<long>(offset),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

bool IsBankHeaderAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::any_of(kBankHeaders.begin(), kBankHeaders.end(),
                     [&](std::string_view header) { return HasAt(bytes, offset, header); });
}

// The first offset, at `from` or later, at which `part` occurs in `whole` and satisfies `fits`.
// memmem() is linear in the worst case, where a search of our own would be slow on the repetitive
// inputs a fuzzer likes.
std::optional<std::size_t> FindRange(std::span<const std::uint8_t> whole,
                                     std::span<const std::uint8_t> part, std::size_t from,
                                     const std::function<bool(std::size_t)>& fits) {
  constexpr int kMostCopies = 256;
  for (int copy = 0; !part.empty() && from + part.size() <= whole.size(); ++copy) {
    const void* found =
        ::memmem(whole.data() + from, whole.size() - from, part.data(), part.size());
    if (found == nullptr) return std::nullopt;
    const auto offset =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - whole.data());
    // A part found this often is a repetition: take it as it is rather than spend the run on it.
    if (copy == kMostCopies || fits(offset)) return offset;
    from = offset + 1;
  }
  return std::nullopt;
}

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "broken: %s\n", what.c_str());
  std::abort();
}

std::string Quoted(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += text.empty() ? "\"" : " \"";
    for (const char c : argument) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        text += escape;
      } else {
        text += c;
      }
    }
    text += '"';
  }
  return text;
}

// ---- The input -------------------------------------------------------------------------------

struct Input {
  std::vector<std::string> arguments;
  std::span<const std::uint8_t> updater;
};

Input Decode(std::span<const std::uint8_t> data) {
  const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
  Input input;
  if (end != data.end()) {
    input.updater = data.subspan(static_cast<std::size_t>(end - data.begin()) + 1);
  }
  if (end != data.begin()) input.arguments.emplace_back();
  for (auto byte = data.begin(); byte != end; ++byte) {
    if (*byte == 1) {
      input.arguments.emplace_back();
    } else {
      input.arguments.back() += *byte == 2 ? '\0' : static_cast<char>(*byte);
    }
  }
  return input;
}

// ---- The tree a run finds --------------------------------------------------------------------

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Whether libarchive takes the updater for an archive, as the program's reader asks it.
bool IsArchive(std::span<const std::uint8_t> updater) {
  MemoryOs os;
  os.AddFile("/A", Bytes(updater.begin(), updater.end()), 0644);
  try {
    romcarve::SourceFile source(os, "A");
    romcarve::ExpansionBudget budget(source.FileLength());
    return romcarve::Archive::Open(source, budget) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

void Populate(MemoryOs& os, std::span<const std::uint8_t> updater) {
  os.AddFile("/FW.EXE", Bytes(updater.begin(), updater.end()), 0644);
  os.AddFile("/PROG.EXE", Text("MZ\x90 a program"), 0755);
  os.AddFile("/OLD.BIN", Text("an older image"), 0600);
  os.AddFile("/M.BIN", Text("M"), 0644);  // shorter than the mark of a program
  os.AddFile("/DIR/IN.BIN", Text("an older image"), 0644);
  os.AddFile("/DIR/IN.BI1", Text("MZ, a program among images"), 0644);
  os.AddSymlink("/LINK.EXE", "FW.EXE");
  os.AddSymlink("/DANGLE", "GONE.BIN");
  os.AddSymlink("/LOOP", "LOOP");
  os.AddFile("/twin.bin", Text("one twin"), 0644);
  os.AddFile("/TWIN.BIN", Text("the other twin"), 0644);
}

struct Saved {
  MemoryOs::Kind kind;
  mode_t permissions;
  ino_t inode;
  Bytes bytes;
  std::string link;
  bool operator==(const Saved&) const = default;
};

std::map<std::string, Saved> Snapshot(const MemoryOs& os) {
  std::map<std::string, Saved> tree;
  for (const auto& [path, entry] : os.Tree()) {
    tree[path] = {entry.kind, entry.permissions, entry.inode,
                  entry.bytes != nullptr ? *entry.bytes : Bytes{}, entry.link};
  }
  return tree;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// ---- The command line as the documentation tells it -------------------------------------------

enum class Policy { kKeepPrograms, kReplaceAny, kKeepAll };

struct Parsed {
  std::string problem;
  bool help = false;
  bool version = false;
  bool list = false;
  bool json = false;
  bool batch = false;
  int jobs = 0;  // 0 when -j was not given, -1 when its value is no number of workers
  Policy policy = Policy::kKeepPrograms;
  std::vector<std::string> operands;
};

int Workers(std::string_view text) {
  if (text.empty() || text.size() > 2) return -1;
  int jobs = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    jobs = jobs * 10 + (c - '0');
  }
  return jobs >= 1 && jobs <= 64 ? jobs : -1;
}

// Whether `text` is a size --max-member takes: 1 to 2^62 bytes, as a number or with K, M, G or T.
bool IsSize(std::string_view text) {
  int shift = 0;
  if (!text.empty() && std::string_view("KkMmGgTt").find(text.back()) != std::string_view::npos) {
    shift = 10 * (1 + static_cast<int>(std::string_view("KkMmGgTt").find(text.back()) / 2));
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 18) return false;
  std::int64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + (c - '0');
  }
  return size != 0 && size <= (std::int64_t{1} << (62 - shift));
}

// Option words count only spelled exactly and before `--`; anything else there that starts with
// `-` (but a lone "-") is unknown.
Parsed Parse(const std::vector<std::string>& arguments) {
  Parsed parsed;
  bool force = false;
  bool no_clobber = false;
  bool names_only = false;
  bool max_member = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (names_only) {
      parsed.operands.push_back(argument);
    } else if (argument == "--") {
      names_only = true;
    } else if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else if (argument == "--version") {
      parsed.version = true;
    } else if (argument == "--force") {
      force = true;
    } else if (argument == "--no-clobber" || argument == "-n") {
      no_clobber = true;
    } else if (argument == "--list") {
      parsed.list = true;
    } else if (argument == "--json") {
      parsed.json = true;
    } else if (argument == "--batch") {
      parsed.batch = true;
    } else if (argument.starts_with("-j")) {
      std::string_view value = std::string_view(argument).substr(2);
      if (argument.size() == 2) {
        value = {};
        if (i + 1 < arguments.size()) value = arguments[++i];
      }
      parsed.jobs = Workers(value);
      if (parsed.jobs < 0 && parsed.problem.empty()) {
        parsed.problem = "-j needs a number of workers from 1 to 64";
      }
    } else if (argument == "--max-member" || argument.starts_with("--max-member=")) {
      max_member = true;
      std::string_view value;
      if (argument.size() > 12) {
        value = std::string_view(argument).substr(13);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      if (!IsSize(value) && parsed.problem.empty()) {
        parsed.problem = "--max-member needs a size: bytes, or a number with K, M, G or T";
      }
    } else if (argument.size() > 1 && argument[0] == '-') {
      if (parsed.problem.empty()) parsed.problem = "unknown option '" + argument + "'";
    } else {
      parsed.operands.push_back(argument);
    }
  }
  if (!parsed.problem.empty()) {
  } else if (parsed.batch && !parsed.help && !parsed.version && parsed.operands.size() < 2) {
    parsed.problem = "--batch needs OUTDIR and at least one PATH";
  } else if (force && no_clobber) {
    parsed.problem = "--force and --no-clobber exclude each other";
  } else if (parsed.json && !parsed.list && !parsed.batch) {
    parsed.problem = "--json goes with --list or --batch";
  } else if (parsed.list && parsed.batch) {
    parsed.problem = "--list and --batch exclude each other";
  } else if (parsed.jobs != 0 && !parsed.batch && !parsed.list) {
    parsed.problem = "-j goes with --batch or --list";
  } else if (max_member && !parsed.list && !parsed.batch) {
    parsed.problem = "--max-member goes with --batch or --list";
  }
  parsed.policy = no_clobber ? Policy::kKeepAll
                  : force    ? Policy::kReplaceAny
                             : Policy::kKeepPrograms;
  return parsed;
}

struct Name {
  std::string shown;
  std::string typed;
};

struct Line {
  std::string typed;
  std::string shown;
  std::optional<std::size_t> first_end;  // where a first argument that stays whole ends
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The operands joined with blanks, leading blanks dropped, cut at CR or NUL. The first of two or
// more stays whole when the blank behind it survives that.
Line Join(const std::vector<std::string>& operands) {
  std::string joined;
  for (std::size_t i = 0; i < operands.size(); ++i) joined += (i == 0 ? "" : " ") + operands[i];
  std::size_t lead = 0;
  while (lead < joined.size() && joined[lead] == ' ') ++lead;
  Line line;
  line.typed = joined.substr(lead);
  line.typed = line.typed.substr(0, std::min(line.typed.find('\r'), line.typed.find('\0')));
  if (operands.size() >= 2) {
    const std::size_t end = operands[0].size();
    if (end > lead && end - lead < line.typed.size()) line.first_end = end - lead;
  }
  line.shown = line.typed;
  std::transform(line.shown.begin(), line.shown.end(), line.shown.begin(), Upper);
  return line;
}

bool IsCredits(const Line& line) {
  std::string lower = line.shown;
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower == "/thanx";
}

Name Cut(const Line& line, std::size_t begin, std::size_t end) {
  return {line.shown.substr(begin, end - begin), line.typed.substr(begin, end - begin)};
}

// Source before the first blank (or the whole first argument), target behind it, blanks trimmed.
std::optional<std::pair<Name, Name>> Split(const Line& line) {
  const std::size_t blank = line.first_end.value_or(line.shown.find(' '));
  if (blank == std::string::npos) return std::nullopt;
  std::size_t begin = blank + 1;
  std::size_t end = line.shown.size();
  while (end > begin && line.shown[end - 1] == ' ') --end;
  while (begin < end && line.shown[begin] == ' ') ++begin;
  return std::pair{Cut(line, 0, blank), Cut(line, begin, end)};
}

// The names pieces take in turn: the last character counts up to 9, a non-digit counting as 0.
std::vector<Name> NumberedNames(const Name& first) {
  std::vector<Name> names{first};
  while (!names.back().shown.empty()) {
    Name next = names.back();
    const char last = next.shown.back();
    const int digit = last >= '0' && last <= '9' ? last - '0' : 0;
    if (digit == 9) break;
    next.shown.back() = next.typed.back() = static_cast<char>('0' + digit + 1);
    names.push_back(next);
  }
  return names;
}

// ---- What the host and the target rules make of a name ---------------------------------------

// An error report: its number, and the subject and reason of its line on standard error.
struct Refusal {
  int number = 0;
  std::string subject;
  std::string reason;
};

Refusal FromErrno(int error, const std::string& subject) {
  int number = 0;
  switch (error) {
    case ENOENT:
      number = 53;
      break;
    case ENOTDIR:
      number = 76;
      break;
    case EISDIR:
    case EACCES:
      number = 75;
      break;
    case ELOOP:
      number = 57;
      break;
    default:
      Broken("the file system in memory gave errno " + std::to_string(error));
  }
  return {number, subject, std::strerror(error)};
}

// Empty names (52), control characters and the wildcards * and ? (64) name no file.
std::optional<Refusal> BadName(const std::string& name) {
  if (name.empty()) return Refusal{52, "", "empty file name"};
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '*' || c == '?') {
      return Refusal{64, name, "file name holds a control character or a wildcard"};
    }
  }
  return std::nullopt;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The existing spelling of `path` when each component not there as typed has exactly one entry
// that differs from it in ASCII letter case only.
// When a component has several matches, `ambiguous` (if given) gets their paths, in byte order.
std::optional<std::string> OtherCase(MemoryOs& os, const std::string& path,
                                     std::vector<std::string>* ambiguous = nullptr) {
  const auto same = [](const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Lower(x) == Lower(y); });
  };
  std::string found = path.starts_with('/') ? "/" : "";
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;
    struct stat info {};
    if (os.Lstat(Joined(found, component), info) == 0) {
      found = Joined(found, component);
      continue;
    }
    const auto entries = os.ListDirectory(found.empty() ? "." : found);
    if (!entries) return std::nullopt;
    const auto count =
        std::count_if(entries->begin(), entries->end(),
                      [&](const std::string& entry) { return same(entry, component); });
    if (count > 1 && ambiguous != nullptr) {
      for (const std::string& entry : *entries) {
        if (same(entry, component)) ambiguous->push_back(Joined(found, entry));
      }
      std::sort(ambiguous->begin(), ambiguous->end());
    }
    if (count != 1) return std::nullopt;
    found = Joined(found,
                   *std::find_if(entries->begin(), entries->end(),
                                 [&](const std::string& entry) { return same(entry, component); }));
  }
  return found;
}

bool IsDirectory(MemoryOs& os, const std::string& path) {
  struct stat info {};
  return os.Stat(path, info) == 0 && S_ISDIR(info.st_mode);
}

// The source is found as typed or in other letter case; a missing one is 53 where its directory
// exists and 76 where not; a directory is refused as no file to read.
std::variant<Refusal, ino_t> LookUpSource(MemoryOs& os, const std::string& typed) {
  if (auto bad = BadName(typed)) return *bad;
  const auto missing = [&]() -> Refusal {
    const std::string parent = ParentOf(typed);
    const auto other = OtherCase(os, parent);
    const bool there = IsDirectory(os, parent) || (other && IsDirectory(os, *other));
    return {there ? 53 : 76, typed, std::strerror(ENOENT)};
  };
  struct stat info {};
  if (os.Stat(typed, info) != 0) {
    if (errno != ENOENT) return FromErrno(errno, typed);
    std::vector<std::string> ambiguous;
    const auto other = OtherCase(os, typed, &ambiguous);
    if (!other && !ambiguous.empty()) {
      return Refusal{53, typed,
                     "not found as spelled; in other letter case " + ambiguous[0] + " and " +
                         ambiguous[1] + (ambiguous.size() > 2 ? " and others" : "") +
                         " both match: give the name as spelled"};
    }
    if (!other) return missing();
    if (os.Stat(*other, info) != 0) {
      if (errno == ENOENT) return missing();
      return FromErrno(errno, typed);
    }
  }
  if (S_ISDIR(info.st_mode)) return Refusal{75, typed, "Is a directory"};
  return info.st_ino;
}

// What making an image under `typed` is refused with, if anything, in the tree before the run.
std::optional<Refusal> TargetRefusal(MemoryOs& os, const std::string& typed, ino_t source,
                                     Policy policy) {
  if (auto bad = BadName(typed)) return bad;
  struct stat info {};
  const auto other = os.Stat(typed, info) == 0 ? std::optional(typed) : OtherCase(os, typed);
  if (other && os.Stat(*other, info) == 0 && info.st_ino == source) {
    return Refusal{55, typed, "target is the source file"};
  }
  // A link in the last component is followed, so that the image lands where it points.
  std::string path = typed;
  for (int hop = 0; hop < 40; ++hop) {
    if (os.Lstat(path, info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) break;
      return FromErrno(errno, typed);
    }
    if (!S_ISLNK(info.st_mode)) break;
    const std::string link = *os.ReadLink(path);
    path = link.starts_with('/') ? link : Joined(ParentOf(path), link);
  }
  if (os.Stat(path, info) == 0) {
    if (S_ISDIR(info.st_mode)) return FromErrno(EISDIR, typed);
    if (policy == Policy::kKeepAll) {
      return Refusal{75, typed, "exists; not overwritten (--no-clobber)"};
    }
    const int fd = os.Open(path, O_RDONLY, 0);
    const auto kind =
        romcarve::ProtectedKind([&](void* data, std::size_t size, std::int64_t offset) {
          return os.Pread(fd, data, size, offset);
        });
    os.Close(fd);
    if (policy == Policy::kKeepPrograms && kind) {
      return Refusal{
          75, typed,
          "is " + std::string(*kind) + ", not an image; not overwritten (--force replaces it)"};
    }
    return std::nullopt;
  }
  if (errno != ENOENT) return FromErrno(errno, typed);
  // A new image is made in the directory it goes to; a missing directory is 76.
  const std::string parent = ParentOf(path);
  if (os.Stat(parent, info) != 0) {
    return errno == ENOENT ? Refusal{76, typed, std::strerror(ENOENT)} : FromErrno(errno, typed);
  }
  if (!S_ISDIR(info.st_mode)) return FromErrno(ENOTDIR, typed);
  return std::nullopt;
}

// ---- Runs and their checks -------------------------------------------------------------------

enum class ImageKindSeen { kGeneric, kPiece, kChain };

struct Image {
  ImageKindSeen kind;
  Name name;
  std::int64_t size = 0;
  std::string sha256;
};

// What a checked extraction did, for the list of the same to be held against.
struct Record {
  int status = -1;
  std::string err;
  std::optional<std::int64_t> source_size;  // when the source was opened
  std::vector<Image> images;
  std::optional<Refusal> refusal;
  std::string end;  // as the list's JSON names it
  std::optional<std::int64_t> signature_hits;
};

std::string Sha256(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    Broken("SHA-256 failed");
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

const std::string& BannerText() {
  static const std::string banner = [] {
    std::string text;
    romcarve::Console console(
        [&](std::string_view part) {
          text += part;
          return true;
        },
        [](std::string_view) { return true; }, romcarve::ConsoleStyle{});
    romcarve::PrintBanner(console);
    return text;
  }();
  return banner;
}

// As --help shows it, its lines ended by LF alone.
const std::string& HelpBannerText() {
  static const std::string banner = [] {
    std::string text = BannerText();
    std::erase(text, '\r');
    return text;
  }();
  return banner;
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

Output RunOn(MemoryOs& os, const std::vector<std::string>& arguments) {
  Output output;
  romcarve::Console console(
      [&](std::string_view text) {
        output.out += text;
        return true;
      },
      [&](std::string_view text) {
        output.err += text;
        return true;
      },
      romcarve::ConsoleStyle{});
  output.status = romcarve::Run(arguments, console, os);
  return output;
}

// What --help and the credits print, taken once from a plain run.
const std::string& Reference(const std::vector<std::string>& arguments) {
  static std::map<std::vector<std::string>, std::string> texts;
  const auto found = texts.find(arguments);
  if (found != texts.end()) return found->second;
  MemoryOs os;
  const Output output = RunOn(os, arguments);
  if (output.status != 0 || !output.err.empty() || output.out.empty() || !os.Tree().empty()) {
    Broken("the reference run " + Quoted(arguments) + " failed");
  }
  return texts[arguments] = output.out;
}

// --help shows the banner and every spelling of every option in the build.
const std::string& HelpText() {
  static const std::string& text = []() -> const std::string& {
    const std::string& help = Reference({"--help"});
    if (!help.starts_with(HelpBannerText())) Broken("--help without the banner");
    std::vector<std::string_view> words = {"--help",  "-h",           "--version",
                                           "--force", "--no-clobber", "-n"};
    words.insert(words.end(), {"--list", "--json", "--batch", "--max-member"});
    for (const std::string_view word : words) {
      if (help.find(word) == std::string::npos) Broken("--help without " + std::string(word));
    }
    return help;
  }();
  return text;
}

// The directories of a path from the root, as the fuzzer's tree resolves it: "." and empty parts
// dropped, ".." taking the part before it (no link in the tree leads to a directory, so the
// lexical path is the real one wherever a real one exists).
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  return parts;
}

bool IsDocumentedStatus(int status) {
  constexpr std::array<int, 22> kStatuses = {0,  1,  2,  3,  4,  6,  14, 25, 52, 53, 55,
                                             57, 61, 63, 64, 67, 68, 70, 71, 72, 75, 76};
  return std::find(kStatuses.begin(), kStatuses.end(), status) != kStatuses.end();
}

// One run and everything it left, checked line by line against what the tool can say.
class Checker {
 public:
  // `beside` names the list run an extraction is held against, if any; digests are then kept.
  Checker(std::vector<std::string> arguments, std::span<const std::uint8_t> updater,
          const std::vector<std::string>* beside = nullptr)
      : arguments_(std::move(arguments)), updater_(updater), beside_(beside) {}

  Record Run() {
    // An archive is the archive fuzzer's: here the batch and the list mode would look inside it,
    // and a single run that finds nothing would say how to.
    if (IsArchive(updater_)) return record_;
    MemoryOs os;
    Populate(os, updater_);
    before_ = Snapshot(os);
    const Parsed parsed = Parse(arguments_);
    enum class Mode {
      kUsage,
      kHelp,
      kVersion,
      kList,
      kCollection,
      kBatch,
      kCredits,
      kExtract
    } mode = Mode::kExtract;
    if (!parsed.problem.empty()) {
      mode = Mode::kUsage;
    } else if (parsed.help || parsed.operands == std::vector<std::string>{"/?"}) {
      mode = Mode::kHelp;
    } else if (parsed.version) {
      mode = Mode::kVersion;
    } else if (parsed.batch) {
      // The in-memory file system is for one thread: the batch runs there with one worker.
      if (parsed.jobs > 1) return record_;
      if (parsed.jobs == 0) arguments_.insert(arguments_.begin(), {"-j", "1"});
      mode = Mode::kBatch;
    } else if (parsed.list && IsCollection(os, parsed.operands)) {
      // Walked as the batch walks, by workers: one here too.
      if (parsed.jobs > 1) return record_;
      if (parsed.jobs == 0) arguments_.insert(arguments_.begin(), {"-j", "1"});
      mode = Mode::kCollection;
    } else if (parsed.list) {
      mode = Mode::kList;
    } else if (IsCredits(Join(parsed.operands))) {
      mode = Mode::kCredits;
    }
    if (mode == Mode::kExtract) Foresee(os, parsed);

    const Output output = RunOn(os, arguments_);
    status_ = output.status;
    out_ = output.out;
    err_ = output.err;
    record_.status = status_;
    record_.err = err_;

    Require(IsDocumentedStatus(status_), "an undocumented exit status");
    Require(os.OpenDescriptors() == 0, "a descriptor was left open");
    after_ = &os;
    tree_ = os.Tree();
    switch (mode) {
      case Mode::kUsage:
        Require(status_ == 2, "a usage error that does not exit 2");
        Require(out_.empty(), "standard output on a usage error");
        Require(err_ == "romcarve: " + romcarve::Visible(parsed.problem) + "\n" + kUsageDiagnostic,
                "not the usage error of \"" + parsed.problem + "\"");
        break;
      case Mode::kHelp:
        ExpectText(HelpText());
        break;
      case Mode::kVersion:
        ExpectText("romcarve " ROMCARVE_VERSION "\n");
        break;
      case Mode::kCredits:
        ExpectText(Reference({"/thanx"}));
        break;
      case Mode::kList:
        CheckList(parsed);
        break;
      case Mode::kCollection:
        CheckCollection(parsed);
        break;
      case Mode::kBatch:
        CheckBatch(parsed);
        return record_;
      case Mode::kExtract:
        SplitLines();
        CheckExtraction();
        break;
    }
    CheckTree();
    after_ = nullptr;
    return record_;
  }

 private:
  void Require(bool condition, const std::string& what) const {
    if (condition) return;
    std::fprintf(
        stderr, "broken: %s\narguments: %s%s\nexit status %d\n--- stdout ---\n%s--- stderr ---\n%s",
        what.c_str(), Quoted(arguments_).c_str(),
        beside_ != nullptr ? (", beside the list " + Quoted(*beside_)).c_str() : "", status_,
        out_.c_str(), err_.c_str());
    std::abort();
  }

  // Everything the checks of an extraction need to know of the tree before it runs.
  void Foresee(MemoryOs& os, const Parsed& parsed) {
    const Line line = Join(parsed.operands);
    // A single argument split at its blank: after a failure, the way to give the names.
    if (!line.first_end && line.shown.find(' ') != std::string::npos) {
      split_hint_ =
          "romcarve: a single argument is split at its first blank: give the target as a second "
          "argument, or quote the source and add a target\n";
    }
    const auto names = Split(line);
    if (!names) {
      refusal_ = Refusal{6, "", "missing <epromfile> parameter"};
      return;
    }
    // More names than two, one after the source's a file of its own: they made one target.
    const auto first = std::find_if(
        parsed.operands.begin(), parsed.operands.end(),
        [](const std::string& name) { return name.find_first_not_of(' ') != std::string::npos; });
    struct stat info {};
    if (first != parsed.operands.end() && parsed.operands.end() - first > 2 &&
        !names->second.typed.empty() &&
        std::any_of(first + 1, parsed.operands.end(), [&](const std::string& name) {
          return os.Stat(name, info) == 0 && S_ISREG(info.st_mode);
        })) {
      joined_hint_ = "romcarve: " + std::to_string(parsed.operands.end() - first) +
                     " names given: the first is the source and the others, joined by blanks, "
                     "one target: \"" +
                     romcarve::Visible(names->second.typed) +
                     "\"; romcarve --batch OUTDIR PATH... carves several updaters\n";
    }
    source_name_ = names->first;
    const auto source = LookUpSource(os, source_name_.typed);
    if (const auto* refused = std::get_if<Refusal>(&source)) {
      refusal_ = *refused;
      return;
    }
    source_inode_ = std::get<ino_t>(source);
    for (const auto& [path, entry] : before_) {
      if (entry.inode == source_inode_) source_path_ = path;
    }
    source_ = before_.at(source_path_).bytes;
    names_ = NumberedNames(names->second);
    for (const Name& name : names_) {
      refusals_.push_back(TargetRefusal(os, name.typed, source_inode_, parsed.policy));
    }
  }

  void ExpectText(const std::string& text) {
    Require(status_ == 0, "exit status " + std::to_string(status_) + " where 0 belongs");
    Require(out_ == text, "not the text this command line prints");
    Require(err_.empty(), "standard error without a failure");
  }

  // The files the run reported are taken by the checks; any other difference from the tree before
  // it is a fault.
  // A batch writes nothing but under OUTDIR, and ends with its summary unless it stopped on a
  // failure that every later source would meet too.
  void CheckBatch(const Parsed& parsed) {
    const bool summarised = status_ <= 2 || status_ >= 128;
    Require(summarised || IsDocumentedStatus(status_), "an undocumented exit status");
    Require(out_.empty() || out_.ends_with("\n"), "the last line is not ended");
    if (summarised) {
      const std::size_t last = out_.rfind('\n', out_.size() - 2);
      const std::string summary = out_.substr(last == std::string::npos ? 0 : last + 1);
      Require(summary.starts_with(parsed.json ? "{\"summary\":" : "Batch: "), "no summary");
    }
    const std::vector<std::string> parts = PathParts(parsed.operands.front());
    std::string outdir;
    for (const std::string& part : parts) outdir += "/" + part;
    const std::string under = outdir + "/";
    if (outdir.empty()) outdir = "/";
    for (const auto& [path, entry] : tree_) {
      const auto old = before_.find(path);
      const Saved now{entry.kind, entry.permissions, entry.inode,
                      entry.bytes != nullptr ? *entry.bytes : Bytes{}, entry.link};
      if (old != before_.end() && now == old->second) continue;
      Require(path == outdir || path.starts_with(under), "written outside OUTDIR: " + path);
      Require(old == before_.end() || old->second.kind == MemoryOs::Kind::kDirectory ||
                  path.starts_with(under),
              "changed " + path);
    }
    // The batch makes OUTDIR as mkdir does, in a directory that exists; a missing directory above
    // it is error 76, named, and nothing is made.
    std::string prefix;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      prefix += "/" + parts[k];
      const auto found = before_.find(prefix);
      if (found != before_.end() && found->second.kind == MemoryOs::Kind::kDirectory) continue;
      if (found == before_.end()) {
        Require(status_ == 76, "OUTDIR made below the missing " + prefix);
        // Shown as typed where no character of it needs escaping.
        const bool plain = std::all_of(parts[k].begin(), parts[k].end(),
                                       [](char c) { return c >= 0x20 && c < 0x7F; });
        Require(!plain || (out_ + err_).find(parts[k]) != std::string::npos,
                "the missing " + prefix + " is not named");
      }
      return;
    }
    if (summarised && status_ < 128 && before_.count(outdir) == 0 && outdir != "/") {
      const auto made = tree_.find(outdir);
      Require(made != tree_.end() && made->second.kind == MemoryOs::Kind::kDirectory,
              "OUTDIR was not made");
    }
    for (const auto& [path, entry] : before_) {
      Require(tree_.count(path) == 1, "removed " + path);
    }
  }

  void CheckTree() {
    for (const auto& [path, entry] : before_) {
      Require(tree_.count(path) == 1, "removed " + path);
    }
    for (const auto& [path, entry] : tree_) {
      if (taken_.count(path) == 1) continue;
      const auto old = before_.find(path);
      Require(old != before_.end(), "a file nobody was told of: " + path);
      const Saved now{entry.kind, entry.permissions, entry.inode,
                      entry.bytes != nullptr ? *entry.bytes : Bytes{}, entry.link};
      Require(now == old->second,
              (path == source_path_ ? "the source changed: " : "changed ") + path);
    }
  }

  void SplitLines() {
    Require(out_.ends_with("\r\n"), "the last line is not ended");
    std::string_view rest = out_;
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      lines_.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
  }

  // The list mode's lines end in LF alone, an error report below them included.
  void SplitRecords() {
    Require(out_.ends_with("\n"), "the last line is not ended");
    std::string_view rest = out_;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      Require(!line.ends_with('\r'), "a line of the list mode ends in CR LF");
      lines_.emplace_back(line);
      rest.remove_prefix(end + 1);
    }
  }

  std::string NextLine() {
    Require(line_ < lines_.size(), "the output ends early");
    return lines_[line_++];
  }

  void ExpectLine(const std::string& expected) {
    const std::string line = NextLine();
    Require(line == expected, "expected \"" + expected + "\", got \"" + line + "\"");
  }

  void ExpectEnd(int status) {
    Require(line_ == lines_.size(), "more lines than the tool prints here");
    Require(status_ == status, "exit status " + std::to_string(status_) + " where " +
                                   std::to_string(status) + " belongs");
    Require(err_ == joined_hint_ + hint_, "standard error without a failure");
  }

  // The error report, the last thing a run prints.
  void ExpectRefusal(const Refusal& refusal) {
    ExpectLine("Error " + std::to_string(refusal.number) + " has occured. ");
    ExpectLine("");
    for (const std::string& line : kUsageLines) ExpectLine(line);
    Require(line_ == lines_.size(), "more lines behind the error report");
    Require(status_ == refusal.number, "exit status " + std::to_string(status_) + " where " +
                                           std::to_string(refusal.number) + " belongs");
    // Names and reasons are shown with their control characters escaped.
    const std::string subject =
        refusal.subject.empty() ? "" : romcarve::Visible(refusal.subject) + ": ";
    Require(err_ == joined_hint_ + "romcarve: error " + std::to_string(refusal.number) + ": " +
                        subject + romcarve::Visible(refusal.reason) + "\n" + split_hint_,
            "not the diagnostic of error " + std::to_string(refusal.number) + ": " + subject +
                refusal.reason);
    record_.refusal = refusal;
    record_.end = "error";
  }

  // A number as NumberText writes it, between `prefix` and `suffix`.
  std::optional<std::int64_t> NumberIn(const std::string& line, std::string_view prefix,
                                       std::string_view suffix) const {
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) return std::nullopt;
    if (line.size() < prefix.size() + suffix.size() + 2) return std::nullopt;
    const std::string text =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (text[0] != ' ' || text.size() > 19 ||
        !std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return std::stoll(text.substr(1));
  }

  // The file an image was written to, reached by its name as a user would reach it.
  const Bytes& TakeFile(ImageKindSeen kind, const Name& name) {
    struct stat info {};
    Require(after_->Stat(name.typed, info) == 0 && S_ISREG(info.st_mode),
            "announced but not written: " + name.typed);
    const auto entry = std::find_if(tree_.begin(), tree_.end(), [&](const auto& path_entry) {
      return path_entry.second.inode == info.st_ino;
    });
    Require(entry != tree_.end() && taken_.insert(entry->first).second,
            "one file for two images: " + name.typed);
    const auto old = before_.find(entry->first);
    const bool replaced = old != before_.end() && old->second.kind == MemoryOs::Kind::kFile;
    Require(entry->second.permissions == (replaced ? old->second.permissions : NewFileMode()),
            "the mode of " + name.typed);
    const Bytes& bytes = *entry->second.bytes;
    record_.images.push_back({kind, name, static_cast<std::int64_t>(bytes.size()),
                              beside_ != nullptr ? Sha256(bytes) : std::string()});
    return bytes;
  }

  // The source with what reads behind its end give: room for a block and one wholly behind it.
  std::span<const std::uint8_t> Padded() {
    if (padded_.empty()) {
      padded_.assign(source_.begin(), source_.end());
      padded_.resize(source_.size() + 2 * kBlock + 1, 0);
    }
    return padded_;
  }

  void CheckExtraction() {
    Require(out_.starts_with(BannerText()), "no banner first");
    line_ = static_cast<std::size_t>(std::count(BannerText().begin(), BannerText().end(), '\n'));
    if (refusal_) {
      ExpectRefusal(*refusal_);
      return;
    }
    record_.source_size = static_cast<std::int64_t>(source_.size());
    const std::string& source = source_name_.shown;
    ExpectLine("Reading " + romcarve::Visible(source));
    std::string line = NextLine();
    if (const auto size = NumberIn(line, "A working sequence with size of", " B has been found.")) {
      if (refusals_[0]) {
        ExpectRefusal(*refusals_[0]);
        return;
      }
      ExpectLine("Writing to " + romcarve::Visible(names_[0].shown));
      ExpectLine("Done OK.");
      ExpectEnd(0);
      CheckGenericImage(TakeFile(ImageKindSeen::kGeneric, names_[0]), *size);
      record_.end = "generic-image";
      return;
    }
    Require(line == "No generic firmware for new CD writer by Lite-ON found.", "line " + line);
    ExpectLine("Now trying to search for some specific supported types.");
    ExpectLine("Reading " + romcarve::Visible(source));

    std::size_t saved = 0;
    const std::string saved_to = "A piece of firmware has been saved to ";
    while (line_ < lines_.size() && lines_[line_].starts_with(saved_to)) {
      Require(saved < names_.size(), "more pieces than names");
      Require(!refusals_[saved], "saved under a name that is refused: " + names_[saved].typed);
      ExpectLine(saved_to + romcarve::Visible(names_[saved].shown));
      CheckPiece(TakeFile(ImageKindSeen::kPiece, names_[saved]));
      ++saved;
    }
    if (saved == names_.size()) {
      ExpectLine(kTooMany);
      // Names that ran out before the tenth come with the way to all ten.
      if (saved < 10) {
        hint_ = "romcarve: the numbered names ran out at " +
                romcarve::Visible(names_.back().shown) +
                ": a target name whose last character is no digit allows ten pieces\n";
      }
      ExpectEnd(2);
      record_.end = "too-many-pieces";
      return;
    }
    // A piece or a chain was due under the next name, which is refused.
    if (line_ < lines_.size() && lines_[line_].starts_with("Error ")) {
      Require(refusals_[saved].has_value(), "an error report for " + names_[saved].typed);
      ExpectRefusal(*refusals_[saved]);
      return;
    }
    line = NextLine();
    if (line.starts_with("BENQ or Similar Detected. Writing to ")) {
      Require(
          line == "BENQ or Similar Detected. Writing to " + romcarve::Visible(names_[saved].shown),
          "chain not under the next free name: " + line);
      Require(!refusals_[saved], "a chain under a name that is refused");
      CheckChain(TakeFile(ImageKindSeen::kChain, names_[saved]));
      record_.end = "benq-chain";
      return;
    }
    record_.end = "summary";
    if (saved == 0) {
      const auto hits =
          NumberIn(line, "The file " + source + " contains",
                   " typical strings, but none of them fits to valid memory headers!");
      if (line == "The file " + source + " doesn't contain any Lite-ON Firmware. Sorry...") {
        record_.signature_hits = 0;
      } else if (line == "The file " + source +
                             " contains a typical string for firmware file, but it doesn't "
                             "contain valid memory headers per 64 kB!") {
        record_.signature_hits = 1;
      } else {
        Require(hits.value_or(0) >= 2, "line " + line);
        record_.signature_hits = hits;
      }
      ExpectEnd(1);
      return;
    }
    if (saved == 1) {
      Require(line == "Congratulations! The file is extracted.", "line " + line);
      ExpectEnd(0);
      return;
    }
    Require(line == " " + std::to_string(saved) + " binary files have been created.",
            "line " + line);
    ExpectLine("Usually, the last one is the newest. But be very careful!");
    ExpectLine("I shall take no responsibility for any hardware damage!");
    ExpectLine("This happens when more CD-writers' revisions are supported");
    ExpectLine("by a single EXE file. A wrong choice shouldn't damage anything.");
    ExpectEnd(0);
  }

  // A power of two, a bank header at every candidate start measured back from its end, and a
  // signature at its end; and it is not shorter than the bank headers allow.
  void CheckGenericImage(const Bytes& image, std::int64_t size) {
    Require(static_cast<std::int64_t>(image.size()) == size, "image size is not the one shown");
    Require(IsPowerOfTwo(size) && size >= k64K, "image size is no power of two of 64 KiB or more");
    for (std::int64_t bank = k64K; bank <= size; bank *= 2) {
      Require(IsBankHeaderAt(image, static_cast<std::size_t>(size - bank)),
              "a bank lacks its header");
    }
    const bool text_signature =
        HasAt(image, image.size() - 8, "LITEONIT") || HasAt(image, image.size() - 8, "PORATION");
    const auto at = FindRange(source_, image, 0, [&](std::size_t offset) {
      const std::size_t end = offset + image.size();
      const bool signed_image = text_signature || HasAt(Padded(), end, Raw("OTIS\0\0\0\0"));
      const bool longest = offset < image.size() || !IsBankHeaderAt(source_, offset - image.size());
      return signed_image && longest;
    });
    Require(at.has_value(), "the image is no signed, longest copy of a source range");
  }

  // A power of two from 64 KiB to 2 MiB, a start pattern at its start and that type's end marker
  // in its last four bytes.
  void CheckPiece(const Bytes& piece) {
    // One piece is saved once: equal pieces need as many copies in the source.
    const auto copies = std::count_if(pieces_.begin(), pieces_.end(),
                                      [&](const Bytes* other) { return *other == piece; });
    pieces_.push_back(&piece);
    std::size_t from = 0;
    for (long copy = 0; copy <= copies; ++copy) {
      const auto at = FindRange(source_, piece, from, [](std::size_t) { return true; });
      Require(at.has_value(),
              copy == 0 ? "a piece that is no copy of a source range" : "one piece saved twice");
      from = *at + 1;
    }
    const auto size = static_cast<std::int64_t>(piece.size());
    Require(IsPowerOfTwo(size) && size >= k64K && size <= 32 * k64K, "piece size");
    Require(std::any_of(kPieceTypes.begin(), kPieceTypes.end(),
                        [&](const PieceType& type) {
                          return HasAt(piece, type.start_offset, type.start) &&
                                 HasAt(piece, piece.size() - 4, type.end);
                        }),
            "a piece without the start pattern and end marker of one type");
  }

  // Whole blocks, none a stop block, each a copy of the source (padded behind its end) further on
  // than the one before, the first directly behind a group header; at most the size shown.
  void CheckChain(const Bytes& image) {
    const std::string line = NextLine();
    std::optional<std::int64_t> size =
        NumberIn(line, "BENQ or Similar firmware is extracted. FileSize is", "");
    const bool credible = size.has_value();
    if (credible) {
      Require(IsPowerOfTwo(*size) && *size >= k64K && *size <= 32 * k64K, "credible size");
      ExpectEnd(0);
    } else {
      size = NumberIn(line, "WARNING! File size", " is not credible.");
      Require(size.has_value(), "line " + line);
      Require(!(IsPowerOfTwo(*size) && *size >= k64K && *size <= 32 * k64K), "incredible size");
      ExpectLine("I do not recommend flashing this file. The source EXE may be corrupted.");
      ExpectLine("You can e-mail me the exe file and I will probably include it's support.");
      ExpectEnd(2);
    }
    Require(*size > 0 && *size % 32768 == 0, "chain size is no whole number of groups");
    Require(image.size() % kBlock == 0, "chain image of broken blocks");
    Require(static_cast<std::int64_t>(image.size()) <= *size, "chain image larger than shown");
    std::size_t from = 0;
    for (std::size_t block = 0; block < image.size(); block += kBlock) {
      const std::span<const std::uint8_t> bytes(image.data() + block, kBlock);
      Require(std::none_of(kStopWords.begin(), kStopWords.end(),
                           [&](std::string_view word) { return HasAt(bytes, 0, word); }),
              "a stop block was written");
      const auto at = FindRange(Padded(), bytes, from, [&](std::size_t offset) {
        return block > 0 ||
               std::any_of(kGroupHeaders.begin(), kGroupHeaders.end(),
                           [&](std::string_view header) {
                             return offset >= 30 && HasAt(source_, offset - 30, header);
                           });
      });
      Require(at.has_value(), "chain block " + std::to_string(block / kBlock) +
                                  " is no copy of the source further on");
      from = *at + 1;
    }
  }

  // The list tells what the same extraction does: it is run beside it, on a tree of its own, and
  // held against it. The list takes FIRMWARE.BIN for a target the command line does not give.
  // The list mode over a directory or more than two PATHs: the batch's walk, writing nothing.
  static bool IsCollection(MemoryOs& os, const std::vector<std::string>& operands) {
    if (operands.size() > 2) return true;
    return std::any_of(operands.begin(), operands.end(), [&](const std::string& operand) {
      struct stat info {};
      return os.Stat(operand, info) == 0 && S_ISDIR(info.st_mode);
    });
  }

  void CheckCollection(const Parsed& parsed) {
    Require(out_.empty() || out_.ends_with("\n"), "the last line is not ended");
    if (status_ <= 2) {
      const std::size_t last = out_.rfind('\n', out_.size() - 2);
      const std::string summary = out_.substr(last == std::string::npos ? 0 : last + 1);
      Require(summary.starts_with(parsed.json ? "{\"summary\":" : "All told: "), "no summary");
    }
    Require(Snapshot(*after_) == before_, "the collection's list changed the tree");
  }

  void CheckList(const Parsed& parsed) {
    // The first operand is the source whole; the others make the target as in a single run.
    std::optional<std::pair<Name, Name>> names;
    if (!parsed.operands.empty() && !parsed.operands.front().empty()) {
      std::string shown = parsed.operands.front();
      std::transform(shown.begin(), shown.end(), shown.begin(), Upper);
      names = std::pair{Name{shown, parsed.operands.front()}, Name{kAssumedTarget, kAssumedTarget}};
      if (parsed.operands.size() >= 2) {
        const Line rest =
            Join(std::vector<std::string>(parsed.operands.begin() + 1, parsed.operands.end()));
        std::size_t end = rest.shown.size();
        while (end > 0 && rest.shown[end - 1] == ' ') --end;
        names->second = Cut(rest, 0, end);
      }
      // A source with blanks in front or a CR is no single run's: nothing to compare with.
      const auto taken = Split(Join({names->first.typed, names->second.typed}));
      if (!taken || taken->first.typed != names->first.typed ||
          taken->second.typed != names->second.typed) {
        return;
      }
    }
    std::vector<std::string> extraction;
    if (parsed.policy == Policy::kReplaceAny) extraction.emplace_back("--force");
    if (parsed.policy == Policy::kKeepAll) extraction.emplace_back("-n");
    extraction.emplace_back("--");
    if (names) {
      extraction.push_back(names->first.typed);
      extraction.push_back(names->second.typed);
    }
    Record real = Checker(extraction, updater_, &arguments_).Run();
    // The list mode needs no target, but names a missing source as such.
    if (!names && real.refusal) real.refusal->reason = "missing <exefile> parameter";
    // The hints of an extraction come with its list as well.
    if (!real.refusal) hint_ = real.err;
    Require(status_ == real.status, "the list exits " + std::to_string(status_) +
                                        ", the extraction " + std::to_string(real.status));
    if (parsed.json) {
      CheckJsonList(real, names ? &names->first : nullptr);
    } else {
      CheckTextList(real, names ? &names->first : nullptr);
    }
  }

  static std::string_view KindWord(ImageKindSeen kind, bool json) {
    switch (kind) {
      case ImageKindSeen::kGeneric:
        return json ? "generic" : "generic, form ";
      case ImageKindSeen::kPiece:
        return json ? "specific" : "specific type ";
      case ImageKindSeen::kChain:
        return json ? "benq-chain" : "BENQ-style, ";
    }
    return {};
  }

  std::string Summary(int status) const { return " (exit status " + std::to_string(status) + ")."; }

  void CheckTextList(const Record& real, const Name* source) {
    SplitRecords();
    if (real.source_size) {
      ExpectLine("Images in " + romcarve::Visible(source->shown) + " (" +
                 std::to_string(*real.source_size) + " bytes):");
    }
    for (std::size_t i = 0; i < real.images.size(); ++i) {
      const Image& image = real.images[i];
      const std::string number = std::to_string(i + 1);
      const std::string kind = NextLine();
      Require(kind.starts_with("image " + number + ": " + std::string(KindWord(image.kind, false))),
              "image " + number + " does not begin with its number and kind");
      Require(kind.ends_with(", " + std::to_string(image.size) + " bytes"),
              "image " + number + " does not end with its size");
      Require(NextLine().starts_with("  start "), "image " + number + " has no start line");
      ExpectLine("  " + image.sha256 + "  " + romcarve::Visible(image.name.typed));
    }
    if (real.refusal) {
      ExpectRefusal(*real.refusal);
      return;
    }
    const std::string line = NextLine();
    Require(line.starts_with("A real run ") && line.ends_with(Summary(real.status)),
            "not the summary of the extraction: " + line);
    ExpectEnd(real.status);
  }

  void ExpectJsonName(const nlohmann::json& object, const std::string& key,
                      const std::string& name) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (object.contains(key + "_bytes")) {
      Require(!ascii, key + "_bytes for an ASCII name");
      std::vector<int> bytes;
      for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
      Require(object[key + "_bytes"] == bytes && object[key].is_string(), key + "_bytes");
    } else {
      Require(object[key] == name, key + " is not " + name);
    }
  }

  void CheckJsonList(const Record& real, const Name* source) {
    const auto document = nlohmann::json::parse(out_, nullptr, false);
    Require(!document.is_discarded() && document.is_object(), "the list is no JSON document");
    if (source != nullptr) {
      const auto& about = document["source"];
      ExpectJsonName(about, "name", source->shown);
      ExpectJsonName(about, "file", source->typed);
      Require(real.source_size ? about["size"] == *real.source_size : !about.contains("size"),
              "the source size");
    } else {
      Require(!document.contains("source"), "a source where the command line names none");
    }
    const auto& images = document["images"];
    Require(images.is_array() && images.size() == real.images.size(), "the number of images");
    for (std::size_t i = 0; i < real.images.size(); ++i) {
      const Image& expected = real.images[i];
      const auto& image = images[i];
      Require(image["number"] == i + 1 && image["kind"] == KindWord(expected.kind, true) &&
                  image["size"] == expected.size && image["sha256"] == expected.sha256,
              "image " + std::to_string(i + 1) + " is not what the extraction writes");
      ExpectJsonName(image, "name", expected.name.shown);
      ExpectJsonName(image, "file", expected.name.typed);
    }
    const auto& outcome = document["outcome"];
    Require(outcome["exit_status"] == real.status, "the exit status in the document");
    Require(outcome["end"] == real.end, "the end in the document");
    if (real.refusal) {
      Require(outcome["error"] == real.refusal->number && outcome["text"] == real.refusal->reason,
              "the error in the document");
    } else {
      const auto& text = outcome["text"];
      Require(text.is_string() && text.get<std::string>().starts_with("A real run ") &&
                  text.get<std::string>().ends_with(Summary(real.status)),
              "the summary in the document");
    }
    // The document holds the failure; standard error stays empty.
    Require(err_ == hint_, "standard error beside the document");
    Require(document["signature_hits"].is_number_unsigned() &&
                (!real.signature_hits || document["signature_hits"] == *real.signature_hits),
            "the signature hits in the document");
  }

  std::vector<std::string> arguments_;
  std::span<const std::uint8_t> updater_;
  const std::vector<std::string>* beside_;
  std::map<std::string, Saved> before_;
  MemoryOs* after_ = nullptr;
  std::map<std::string, MemoryOs::Entry> tree_;
  std::set<std::string> taken_;

  std::optional<Refusal> refusal_;  // of the command line or the source
  Name source_name_;
  ino_t source_inode_ = 0;
  std::string source_path_;
  Bytes source_;
  std::vector<Name> names_;
  std::vector<std::optional<Refusal>> refusals_;

  Bytes padded_;
  std::string out_;
  std::string err_;
  std::string hint_;         // what standard error says besides a failure
  std::string split_hint_;   // what it adds to a failure
  std::string joined_hint_;  // what it says first of names joined into one target
  int status_ = -1;
  Record record_;
  std::vector<const Bytes*> pieces_;
  std::vector<std::string> lines_;
  std::size_t line_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = Decode(std::span<const std::uint8_t>(data, size));
  Checker(input.arguments, input.updater).Run();
  return 0;
}

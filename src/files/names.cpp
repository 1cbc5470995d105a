#include "files/names.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "files/ascii_case.h"
#include "files/error.h"
#ifdef _WIN32
#include "files/names_windows.h"
#endif

namespace romcarve {

namespace {

bool IsAbsolutePath(const std::string& path) {
#ifdef _WIN32
  return windows_names::IsAbsolute(path);
#else
  return path.starts_with('/');
#endif
}

#ifdef _WIN32
constexpr bool kBackslashInNames = false;  // it separates directories
#else
constexpr bool kBackslashInNames = true;
#endif

#ifdef _WIN32
constexpr bool kNamesAreWtf8 = true;
#else
constexpr bool kNamesAreWtf8 = false;
#endif

// The length of the UTF-8 sequence at the start of `text`, 0 when none begins there: no overlong
// form, nothing above U+10FFFF, and no surrogate unless `surrogates` (Windows' names are WTF-8,
// see utf16_windows.h: there an unpaired surrogate is a character of its name like any other).
std::size_t Utf8SequenceLength(std::string_view text, bool surrogates = kNamesAreWtf8) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// How many bytes from `at` on Visible shows escaped: a control character of ASCII, of Unicode
// (U+0080 to U+009F, which a terminal takes as it takes ESC and the rest) or of an 8-bit
// character set (a byte 0x80 to 0x9F that begins no UTF-8 character); 0 for a character shown as
// it is. Other bytes that are no UTF-8 can start no escape and stay as they are.
std::size_t ControlLength(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  const std::size_t length = Utf8SequenceLength(text.substr(at));
  if (length == 0) return byte < 0xA0 ? 1 : 0;
  if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return 2;
  return 0;
}

// The bytes from `at` on that make one character, or one byte that is none.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  return std::max<std::size_t>(Utf8SequenceLength(text.substr(at)), 1);
}

// The code point of the UTF-8 sequence of `length` bytes at the start of `text`.
char32_t CodePoint(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t point = byte(0) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

struct Range {
  char32_t first;
  char32_t last;
};

bool InRanges(char32_t point, std::span<const Range> ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const Range& r) { return point >= r.first && point <= r.last; });
}

// What reorders or hides what a reader sees wherever it stands: the bidirectional controls, the
// invisible format characters (soft hyphen, zero widths, joiners, invisible operators, the byte
// order mark, tags) and the line and paragraph separators.
constexpr Range kHidden[] = {
    {0x00AD, 0x00AD}, {0x061C, 0x061C},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// Combining marks, which at the start of a name join what comes before it, and so pass for part
// of another name: the combining blocks and the marks of the scripts most met.
constexpr Range kCombining[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06ED},   {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x0816, 0x082D},
    {0x0859, 0x085B},   {0x08D3, 0x08FF},   {0x0900, 0x0903},   {0x093A, 0x094F},
    {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x20D0, 0x20FF},
    {0x302A, 0x302F},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0x1D165, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182}, {0xE0100, 0xE01EF},
};

// The code point Visible shows as \u{...} at `at`, where a character of `length` bytes begins.
std::optional<char32_t> EscapedPoint(std::string_view text, std::size_t at, std::size_t length) {
  if (length < 2) return std::nullopt;
  const char32_t point = CodePoint(text.substr(at), length);
  if (InRanges(point, kHidden)) return point;
  const bool name_begins =
      at == 0 || text[at - 1] == '/' || (!kBackslashInNames && text[at - 1] == '\\');
  if (name_begins && InRanges(point, kCombining)) return point;
  return std::nullopt;
}

std::string PointEscape(char32_t point, VisibleFor form) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string digits;
  for (char32_t rest = point; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kHex[rest & 0xF]);
  }
  if (form == VisibleFor::kLine) return "\\u{" + digits + "}";
  // As the shell's $'...' takes it.
  if (digits.size() <= 4) return "\\u" + digits;
  return "\\U" + std::string(8 - digits.size(), '0') + digits;
}

}  // namespace

std::string Visible(std::string_view text, VisibleFor form) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t control = ControlLength(text, at);
    if (control == 0) {
      if (text[at] == '\\' && kBackslashInNames) shown += '\\';
      const std::size_t length = CharacterLength(text, at);
      if (const auto point = EscapedPoint(text, at, length)) {
        shown += PointEscape(*point, form);
      } else {
        shown += text.substr(at, length);
      }
      at += length;
      continue;
    }
    for (const std::size_t end = at + control; at < end; ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte == '\t') {
        shown += "\\t";
      } else if (byte == '\n') {
        shown += "\\n";
      } else if (byte == '\r') {
        shown += "\\r";
      } else {
        constexpr std::string_view kHex = "0123456789abcdef";
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xF];
      }
    }
  }
  return shown;
}

bool IsUtf8(std::string_view text, bool surrogates) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    length = Utf8SequenceLength(text.substr(at), surrogates);
    if (length == 0) return false;
  }
  return true;
}

bool IsUtf8(std::string_view text) { return IsUtf8(text, kNamesAreWtf8); }

bool HoldsControl(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += CharacterLength(text, at)) {
    if (ControlLength(text, at) != 0 || EscapedPoint(text, at, CharacterLength(text, at))) {
      return true;
    }
  }
  return false;
}

std::string Creatable(std::string part, NameHosts hosts) {
#ifdef _WIN32
  (void)hosts;  // Windows refuses all that any host does
#else
  if (hosts == NameHosts::kThisHost) return part;
#endif
  for (char& c : part) {
    if (RefusedInAnyName(c) || kRefusedByWindows.find(c) != std::string_view::npos) c = '_';
  }
  return part;
}

bool IsPathSeparator(char c) { return c == '/' || (c == '\\' && !kBackslashInNames); }

std::string BaseName(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && IsPathSeparator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !IsPathSeparator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::size_t LastCharacterLength(std::string_view name) {
  std::size_t last = 1;
  for (std::size_t at = 0; at < name.size(); at += last) {
    last = Utf8SequenceLength(name.substr(at));
    if (last == 0) return name.empty() ? 0 : 1;
  }
  return name.empty() ? 0 : last;
}

bool RefusedInAnyName(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == '*' || c == '?';
}

void CheckName(const std::string& name, NameOrigin origin) {
  if (name.empty()) throw RunError(ErrorNumber::kEmptyName, name, "empty file name");
  if (origin == NameOrigin::kFound) return;
  for (const char c : name) {
    if (RefusedInAnyName(c)) {
      throw RunError(ErrorNumber::kBadName, name,
                     "file name holds a control character or a wildcard");
    }
  }
#ifdef _WIN32
  windows_names::CheckWindowsCharacters(name);
#endif
}

std::optional<RunError> NameRefusal(const std::string& name, NameOrigin origin) {
  try {
    CheckName(name, origin);
  } catch (const RunError& refused) {
    return refused;
  }
  return std::nullopt;
}

std::vector<std::string> PathComponents(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = begin;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    begin = end + 1;
  }
  return parts;
}

std::string ParentDirectory(const std::string& path) {
#ifdef _WIN32
  return windows_names::ParentDirectory(path);
#else
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
#endif
}

std::optional<std::string> FindIgnoringCase(Os& os, const std::string& path,
                                            std::vector<std::string>* ambiguous) {
#ifdef _WIN32
  // Windows itself finds a name in any letter case: what it did not find is not there.
  (void)os;
  (void)path;
  (void)ambiguous;
  return std::nullopt;
#else
  std::string found = path.starts_with('/') ? "/" : "";
  std::size_t begin = 0;
  while (begin <= path.size()) {
    auto end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;
    struct stat info {};
    const std::string as_typed = Join(found, component);
    if (os.Lstat(as_typed, info) == 0) {
      found = as_typed;
      continue;
    }
    const auto entries = os.ListDirectory(found.empty() ? "." : found);
    if (!entries) return std::nullopt;
    std::vector<std::string> matches;
    for (const auto& entry : *entries) {
      if (EqualIgnoringAsciiCase(entry, component)) matches.push_back(Join(found, entry));
    }
    if (matches.size() > 1) {
      // Ambiguous: guessing could pick the wrong file.
      std::sort(matches.begin(), matches.end());
      if (ambiguous != nullptr) *ambiguous = std::move(matches);
      return std::nullopt;
    }
    if (matches.empty()) return std::nullopt;
    found = std::move(matches.front());
  }
  return found;
#endif
}

std::string FollowLinks(Os& os, const std::string& path) {
  std::string current = path;
  // The bound stops a loop of links; the open that follows then reports it.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (os.Lstat(current, info) != 0) {
      // Only a name that is not there yet may be written as it stands: after any other failure
      // it may be a link, and writing over the link would leave the file it names unchanged.
      if (errno == ENOENT || errno == ENOTDIR) return current;
      throw ErrorFromErrno(errno, path);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    const auto target = os.ReadLink(current);
    if (!target) throw ErrorFromErrno(errno, path);
    const std::string next =
        IsAbsolutePath(*target) ? *target : Join(ParentDirectory(current), *target);
    // A link of the host's own (/proc/self/fd/1 to "pipe:[N]") leads to an open pipe or socket
    // that no path names: only the link itself opens it.
    if (os.Lstat(next, info) != 0 && errno == ENOENT && os.Stat(current, info) == 0) {
      return current;
    }
    current = next;
  }
  return current;
}

}  // namespace romcarve

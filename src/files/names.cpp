#include "files/names.h"

#include <algorithm>
#include <cerrno>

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

// The length of the UTF-8 sequence at the start of `text`, 0 when none begins there: no overlong
// form, nothing above U+10FFFF, and no surrogate, except on Windows, whose names are WTF-8 (see
// utf16_windows.h): there an unpaired surrogate is a character of its name like any other.
std::size_t Utf8SequenceLength(std::string_view text) {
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
#ifndef _WIN32
    if (lead == 0xED) high = 0x9F;
#endif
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

#ifdef _WIN32
constexpr bool kBackslashInNames = false;  // it separates directories
#else
constexpr bool kBackslashInNames = true;
#endif

}  // namespace

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t control = ControlLength(text, at);
    if (control == 0) {
      if (text[at] == '\\' && kBackslashInNames) shown += '\\';
      const std::size_t length = CharacterLength(text, at);
      shown += text.substr(at, length);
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

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    length = Utf8SequenceLength(text.substr(at));
    if (length == 0) return false;
  }
  return true;
}

bool HoldsControl(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += CharacterLength(text, at)) {
    if (ControlLength(text, at) != 0) return true;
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

#include "files/names.h"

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

}  // namespace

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

void CheckName(const std::string& name) {
  if (name.empty()) throw RunError(ErrorNumber::kEmptyName, name, "empty file name");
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

std::vector<std::string> PathComponents(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin <= path.size();) {
#ifdef _WIN32
    std::size_t end = path.find_first_of("/\\", begin);
#else
    std::size_t end = path.find('/', begin);
#endif
    if (end == std::string_view::npos) end = path.size();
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

std::optional<std::string> FindIgnoringCase(Os& os, const std::string& path) {
#ifdef _WIN32
  // Windows itself finds a name in any letter case: what it did not find is not there.
  (void)os;
  (void)path;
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
    const std::string* match = nullptr;
    for (const auto& entry : *entries) {
      if (!EqualIgnoringAsciiCase(entry, component)) continue;
      if (match != nullptr) return std::nullopt;  // ambiguous: guessing could pick the wrong file
      match = &entry;
    }
    if (match == nullptr) return std::nullopt;
    found = Join(found, *match);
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
    current = IsAbsolutePath(*target) ? *target : Join(ParentDirectory(current), *target);
  }
  return current;
}

}  // namespace romcarve

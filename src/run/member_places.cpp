#include "run/member_places.h"

#include <string_view>
#include <utility>
#include <vector>

#include "files/ascii_case.h"
#include "files/names.h"

namespace romcarve {

namespace {

// A part of a member's path is cut to this many bytes, which leaves room for a "~N" behind it
// within any file system's limit.
constexpr std::size_t kLongestPart = 200;

// The names the batch gives images, FIRMWARE.BIN to FIRMWARE.BI9, in any letter case, and the
// temporary files they are written to.
bool MeetsImageName(const std::string& part) {
  const std::string lower = LoweredAscii(part);
  return (lower.size() == 12 && lower.starts_with("firmware.bi")) ||
         lower.starts_with(".romcarve-");
}

// One part of a member's path as a name that stays where it is put: no "." or "..", nothing the
// host or the tool refuses in a name, no drive letter, never an image's name.
std::string HarmlessPart(std::string part) {
  if (part.find_first_not_of('.') == std::string::npos) part.assign(part.size(), '_');
  part = Creatable(std::move(part), NameHosts::kAnyHost);
  if (MeetsImageName(part)) part.insert(0, "_");
  if (part.size() > kLongestPart) {
    std::size_t cut = kLongestPart;
    // Not within a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
    part.resize(cut);
  }
  return part;
}

// FNV-1a: the same on every host, so that every build gives the same places.
std::uint64_t PlaceHash(std::string_view place) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : place) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  }
  return hash;
}

}  // namespace

std::string PathPlace(const std::string& root, const std::string& path, bool& dropped) {
  std::string place = root;
  if (!path.empty() && IsPathSeparator(path.front())) dropped = true;
  std::vector<std::string> parts = PathComponents(path);
#ifdef _WIN32
  // A drive, as "C:", is the root of its path.
  if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':') {
    parts.erase(parts.begin());
    dropped = true;
  }
#endif
  for (std::string& part : parts) {
    if (part == "..") {
      dropped = true;
      continue;
    }
    place = Join(place, Creatable(std::move(part), NameHosts::kThisHost));
  }
  return place;
}

std::string MemberPlaces::Place(const std::string& directory, const std::string& name) {
  std::string place = directory;
  bool any = false;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(begin, end - begin);
    begin = end + 1;
    // An absolute name, or one with empty or "." parts, stays below the archive's directory.
    if (part.empty() || part == ".") continue;
    place = Join(place, HarmlessPart(part));
    any = true;
  }
  if (!any) place = Join(place, "_");
  // Archives may hold one name twice, and the names above meet where the stored ones differed.
  std::string unique = place;
  for (int copy = 2; !used_.insert(PlaceHash(LoweredAscii(unique))).second; ++copy) {
    unique = place + "~" + std::to_string(copy);
  }
  return unique;
}

}  // namespace romcarve

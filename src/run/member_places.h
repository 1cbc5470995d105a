#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace romcarve {

// Where the images of the member `name` of an archive go, under `directory`, the archive's
// own: the member's path, mirrored, with every part that could lead elsewhere, name no file
// here or meet an image's name made harmless, and no two members of one source on one name.
// Where the images of the sources under `path`, a PATH as the user gave it, go under `root`: the
// PATH made relative as tar makes a member's name, its root, "." and ".." parts left out (which
// sets `dropped` for the root and ".."), every other part kept as this host can make it.
[[nodiscard]] std::string PathPlace(const std::string& root, const std::string& path,
                                    bool& dropped);

class MemberPlaces {
 public:
  [[nodiscard]] std::string Place(const std::string& directory, const std::string& name);

 private:
  // A hash of each place given, in lower case, rather than its name, which would make a record
  // of every member kept to the end. Two places that differ but meet on one hash only make the
  // later one get a "~N" it did not need; one place is never given twice.
  std::unordered_set<std::uint64_t> used_;
};

}  // namespace romcarve

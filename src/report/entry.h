#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"
#include "files/names.h"
#include "report/events.h"

namespace romcarve {

// What stopped a run before its end: an error number for the error report, or else an internal
// guard, with a line for standard error when the guard printed none of its own.
struct Failure {
  std::optional<RunError> error;
  std::string diagnostic;
  bool shared = false;  // raised as a SharedError
};

// Archives inside archives are opened down to this many levels; one deeper is only named.
inline constexpr int kMostArchiveLevels = 3;

// What a source or member that libarchive recognises as an archive held.
struct ArchiveNote {
  std::string format;
  std::int64_t members = 0;        // every entry but directories
  std::string stopped;             // why reading ended before the end of the archive
  bool not_opened = false;         // it lies deeper than kMostArchiveLevels
  bool cut_short = false;          // the batch stopped before its end: `members` is those read
  bool compressed_file = false;    // a single compressed file, whose one member is what it holds
  std::int64_t damaged = 0;        // of `members`, those whose bytes could not be read
  bool stopped_at_damage = false;  // at a damaged member: whatever lies behind it is not searched
};

// The name shown for a member whose header does not check, so that it has none.
inline constexpr std::string_view kNamelessMember = "(a member whose header does not check)";

// One source of the batch or the list mode: a file, or a member of an archive.
struct SourceEntry {
  std::string path;   // as the file is opened (a file) or as shown (a member)
  std::string shown;  // a file's name as shown, or ARCHIVE/member/path
  // Whether a file's path is checked as a typed name, or taken as the walk found it.
  NameOrigin origin = NameOrigin::kTyped;
  std::string images;  // the directory its images go to, with the batch
  int level = 0;       // the archives it lies in
  std::int64_t size = -1;
  std::string skipped;  // why it was not searched
  // Skipped though it holds bytes that may hold an image: for its size, its expansion, the
  // budget, its encryption. A warning, unlike a link or a device.
  bool unsearched = false;
  std::string damaged;  // libarchive's text, when its bytes could not be read
  bool interrupted = false;
  Outcome outcome;
  std::optional<Failure> failure;
  std::vector<CommittedImage> rows;
  std::optional<ArchiveNote> archive;
};

}  // namespace romcarve

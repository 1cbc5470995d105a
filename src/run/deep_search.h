#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "console/console.h"
#include "files/names.h"
#include "files/os.h"
#include "files/source_file.h"
#include "run/entry_spool.h"
#include "run/listing.h"
#include "run/outcome.h"

namespace romcarve {

// Archives inside archives are opened down to this many levels; one deeper is only named.
inline constexpr int kMostArchiveLevels = 3;

// What a source or member that libarchive recognises as an archive held.
struct ArchiveNote {
  std::string format;
  std::int64_t members = 0;  // every entry but directories
  std::string stopped;       // why reading ended before the end of the archive
  bool not_opened = false;   // it lies deeper than kMostArchiveLevels
  bool cut_short = false;    // the batch stopped before its end: `members` is those read
};

// One source of the batch or the list mode: a file, or a member of an archive.
struct Searched {
  std::string path;   // as the file is opened (a file) or as shown (a member)
  std::string shown;  // a file's name as shown, or ARCHIVE/member/path
  // Whether a file's path is checked as a typed name, or taken as the walk found it.
  NameOrigin origin = NameOrigin::kTyped;
  std::string images;  // the directory its images go to, with the batch
  int level = 0;       // the archives it lies in
  std::int64_t size = -1;
  std::string skipped;  // why it was not searched
  std::string damaged;  // libarchive's text, when its bytes could not be read
  bool interrupted = false;
  Outcome outcome;
  std::optional<Failure> failure;
  std::vector<CommittedImage> rows;
  std::optional<ArchiveNote> archive;
};

// How the batch or the list mode searches one file or member.
class SearchHooks {
 public:
  SearchHooks() = default;
  SearchHooks(const SearchHooks&) = delete;
  SearchHooks& operator=(const SearchHooks&) = delete;
  virtual ~SearchHooks() = default;
  // The single-run search of `source`: its outcome, failure and rows into `searched`.
  virtual void Search(SourceFile& source, Searched& searched) = 0;
  // True when what `searched` ended with would make every later search fail too.
  [[nodiscard]] virtual bool Stops(const Searched& searched) = 0;
};

// On standard error, once, when this process cannot look inside archives (a build without
// libarchive, or the library missing), and why: their members would silently go unsearched.
void SayWhenArchivesUnavailable(Console& console);

// The entries of one source: its own, in memory, then those of its members, depth first, an
// archive before its members, which wait in an EntrySpool, not in memory, to be read back one at
// a time.
class DeepEntries {
 public:
  DeepEntries() = default;
  explicit DeepEntries(Searched top, std::unique_ptr<EntrySpool> members = nullptr);

  [[nodiscard]] bool empty() const noexcept { return !top_; }
  [[nodiscard]] Searched& front() { return *top_; }
  [[nodiscard]] const Searched& front() const { return *top_; }

  // Reads the members' entries back as it goes; raises a SharedError when the spool cannot be
  // read.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Searched;
    using difference_type = std::ptrdiff_t;
    using pointer = const Searched*;
    using reference = const Searched&;

    Iterator() = default;
    Iterator(const DeepEntries* entries, std::int64_t at);
    reference operator*() const { return at_ < 0 ? *entries_->top_ : current_; }
    pointer operator->() const { return &**this; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const noexcept { return at_ == other.at_; }

   private:
    const DeepEntries* entries_ = nullptr;
    std::int64_t at_ = 0;  // -1 for the source's own entry, else where a member's begins
    std::int64_t next_ = 0;
    Searched current_;
  };
  [[nodiscard]] Iterator begin() const;
  [[nodiscard]] Iterator end() const;

 private:
  [[nodiscard]] std::int64_t MembersEnd() const noexcept;

  std::optional<Searched> top_;
  std::shared_ptr<const EntrySpool> members_;
};

// Searches `top` as a single run would and then, when it is an archive that libarchive
// recognises, each of its members the same way, depth first; leaves all of them in `out`. A
// source whose own search failed is not looked inside. Raises Interrupted once the entry it
// stopped in is marked so.
void SearchDeep(Os& os, SearchHooks& hooks, std::int64_t max_member, Searched top,
                DeepEntries& out);

// Where the images of the member `name` of an archive go, under `directory`, the archive's
// own: the member's path, mirrored, with every part that could lead elsewhere, name no file
// here or meet an image's name made harmless, and no two members of one source on one name.
class MemberPlaces {
 public:
  [[nodiscard]] std::string Place(const std::string& directory, const std::string& name);

 private:
  // A hash of each place given, in lower case, rather than its name, which would make a record
  // of every member kept to the end. Two places that differ but meet on one hash only make the
  // later one get a "~N" it did not need; one place is never given twice.
  std::unordered_set<std::uint64_t> used_;
};

// "a zip archive", "a self-extracting zip archive", "an archive of unknown format", "a gzip
// file".
[[nodiscard]] std::string ArchiveText(const std::string& format);
// "a zip archive of 3 members", with why reading ended early or that it was not opened; for a
// line of text, as Visible shows it, like FailureText.
[[nodiscard]] std::string NoteText(const ArchiveNote& note);
[[nodiscard]] nlohmann::json NoteJson(const ArchiveNote& note);
// An entry ended in an error: its own, or its archive's that could not be read to the end.
[[nodiscard]] bool EndedInError(const Searched& searched);

// The exit status a single run on the entry ends with.
[[nodiscard]] int StatusOf(const Searched& searched);

// How an entry's search ended without an outcome: "damaged: ...", "error N: reason" or
// "internal error"; empty when it has one. Libarchive's text and the reason as Visible shows them.
[[nodiscard]] std::string FailureText(const Searched& searched);

// An entry as the batch's JSON Lines and the list mode's members give it: path, how it ended,
// its archive, its images.
[[nodiscard]] nlohmann::json EntryJson(const Searched& searched);

// What the entries of a batch or a listing come to.
struct Tally {
  std::int64_t sources = 0;
  std::int64_t images = 0;
  std::int64_t nothing = 0;
  std::int64_t errors = 0;
  std::int64_t skipped = 0;
  bool warned = false;  // an error, or a run that warned

  void Count(const Searched& searched);
  // The batch's exit status over what was counted, an interruption aside.
  [[nodiscard]] int Status() const;
};

// "1 member", "3 members".
[[nodiscard]] std::string Counted(std::int64_t count, std::string_view word);

}  // namespace romcarve

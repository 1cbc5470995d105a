#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/names.h"
#include "files/os.h"
#include "files/source_file.h"
#include "report/entry.h"
#include "run/catch_failure.h"
#include "run/entry_spool.h"
#include "run/member_places.h"

namespace romcarve {

// How the batch or the list mode searches one file or member.
class EntrySearcher {
 public:
  EntrySearcher() = default;
  EntrySearcher(const EntrySearcher&) = delete;
  EntrySearcher& operator=(const EntrySearcher&) = delete;
  virtual ~EntrySearcher() = default;
  // The single-run search of `source`: its outcome, failure and rows into `searched`.
  virtual void Search(SourceFile& source, SourceEntry& searched) = 0;
  // True when what `searched` ended with would make every later search fail too.
  [[nodiscard]] virtual bool Stops(const SourceEntry& searched) = 0;
};

// The entries of one source: its own, in memory, then those of its members, depth first, an
// archive before its members, which wait in an EntrySpool, not in memory, to be read back one at
// a time.
class DeepEntries {
 public:
  DeepEntries() = default;
  explicit DeepEntries(SourceEntry top, std::unique_ptr<EntrySpool> members = nullptr);

  [[nodiscard]] bool empty() const noexcept { return !top_; }
  [[nodiscard]] SourceEntry& front() { return *top_; }
  [[nodiscard]] const SourceEntry& front() const { return *top_; }

  // Reads the members' entries back as it goes; raises a SharedError when the spool cannot be
  // read.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SourceEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const SourceEntry*;
    using reference = const SourceEntry&;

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
    SourceEntry current_;
  };
  [[nodiscard]] Iterator begin() const;
  [[nodiscard]] Iterator end() const;

 private:
  [[nodiscard]] std::int64_t MembersEnd() const noexcept;

  std::optional<SourceEntry> top_;
  std::shared_ptr<const EntrySpool> members_;
};

// Searches `top` as a single run would and then, when it is an archive that libarchive
// recognises, each of its members the same way, depth first; leaves all of them in `out`. A
// source whose own search failed is not looked inside. Raises Interrupted once the entry it
// stopped in is marked so.
void SearchDeep(Os& os, EntrySearcher& hooks, std::int64_t max_member, SourceEntry top,
                DeepEntries& out);

}  // namespace romcarve

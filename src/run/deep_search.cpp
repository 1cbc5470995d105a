#include "run/deep_search.h"

#include <algorithm>
#include <string_view>

#include "archive/archive.h"
#include "files/interrupt.h"
#include "files/names.h"

namespace romcarve {

namespace {

// An entry being searched, and the finished entries of its members, in their order.
struct Node {
  SourceEntry entry;
  std::unique_ptr<EntrySpool> members;
};

class DeepSearch {
 public:
  DeepSearch(Os& os, EntrySearcher& hooks, std::int64_t max_member)
      : os_(os), hooks_(hooks), max_member_(max_member) {}

  // Leaves the top and its members in `out`, also when interrupted.
  void Top(SourceEntry top, DeepEntries& out) {
    Node node{std::move(top), nullptr};
    const std::string path = node.entry.path;
    const NameOrigin origin = node.entry.origin;
    try {
      OpenAndSearch(node,
                    [&](std::optional<SourceFile>& source) { source.emplace(os_, path, origin); });
    } catch (const Interrupted&) {
      Mark(node);
      out = DeepEntries(std::move(node.entry), std::move(node.members));
      throw;
    }
    out = DeepEntries(std::move(node.entry), std::move(node.members));
  }

 private:
  // The entry an interruption came in is the innermost one still searched.
  void Mark(Node& node) {
    if (!marked_) node.entry.interrupted = true;
    marked_ = true;
  }

  void StopIfFatal(const Node& node) {
    if (hooks_.Stops(node.entry)) stop_ = true;
  }

  // A finished member, and its own members behind it, after those of its archive before it.
  // A spool whose file fails holds the rest in memory; its failure is the archive's, once.
  void Append(Node& archive, const Node& member) {
    if (!archive.members) archive.members = std::make_unique<EntrySpool>(os_);
    const bool failed = archive.members->failure().has_value();
    archive.members->Append(member.entry);
    if (member.members) archive.members->Append(*member.members);
    if (!failed && archive.members->failure() && !archive.entry.failure) {
      archive.entry.failure = Failure{*archive.members->failure(), {}, true};
      StopIfFatal(archive);
    }
  }

  // Opens the entry's source with `open` and searches it, or keeps why it could not be opened.
  template <typename Open>
  void OpenAndSearch(Node& node, Open open) {
    std::optional<SourceFile> source;
    node.entry.failure = CatchFailure([&] {
      open(source);
      node.entry.size = source->FileLength();
    });
    if (source) {
      SearchAndLookInside(*source, node);
    } else {
      StopIfFatal(node);
    }
  }

  // An archive is opened before its own search, which leaves out the bytes that encode its
  // members where they are read: an image there is an artefact of the encoding.
  void SearchAndLookInside(SourceFile& source, Node& node) {
    // One budget for the archive a source is and every archive inside it.
    if (!budget_) budget_.emplace(source.FileLength());
    std::unique_ptr<Archive> archive;
    std::optional<Failure> unopened =
        CatchFailure([&] { archive = Archive::Open(source, *budget_, node.entry.path); });
    const std::int64_t length = source.FileLength();
    const bool clipped =
        archive && node.entry.level < kMostArchiveLevels && archive->MembersBegin() < length;
    if (clipped) source.ClipTo(archive->MembersBegin());
    hooks_.Search(source, node.entry);
    source.ClipTo(length);
    StopIfFatal(node);
    if (stop_ || node.entry.failure) return;
    if (unopened) {
      node.entry.failure = std::move(unopened);
    } else if (archive && !LookInside(*archive, node) && clipped && !stop_) {
      // Members that were not all read leave their bytes to the archive's own search, as if it
      // held no members: an image there is lost otherwise.
      hooks_.Search(source, node.entry);
      StopIfFatal(node);
    }
  }

  // False when some member's bytes could not be searched: damaged, skipped, or never reached.
  bool LookInside(Archive& archive, Node& node) {
    SourceEntry& entry = node.entry;
    bool whole = true;
    entry.archive = ArchiveNote{};
    entry.archive->format = archive.format();
    entry.archive->compressed_file = IsCompressedFile(archive.format());
    if (entry.level >= kMostArchiveLevels) {
      entry.archive->not_opened = true;
      return true;
    }
    Member member;
    while (!stop_) {
      bool more = false;
      if (const auto failure = CatchFailure([&] { more = archive.Next(member); })) {
        entry.archive->stopped = failure->error ? failure->error->reason() : failure->diagnostic;
        break;
      }
      if (!more) break;
      if (member.kind == Member::Kind::kDirectory) continue;
      ++entry.archive->members;
      Node child;
      child.entry.level = entry.level + 1;
      if (!member.damaged.empty()) {
        // No name of its own, and nothing to write.
        child.entry.path = entry.shown + "/" + std::string(kNamelessMember);
        child.entry.shown = child.entry.path;
        child.entry.damaged = member.damaged;
        ++entry.archive->damaged;
        whole = false;
        Append(node, child);
        continue;
      }
      child.entry.path = entry.shown + "/" + member.name;
      child.entry.shown = child.entry.path;
      child.entry.images = places_.Place(entry.images, member.name);
      try {
        SearchMember(archive, member, child);
      } catch (const Interrupted&) {
        Mark(child);
        Append(node, child);
        throw;
      }
      if (!child.entry.damaged.empty()) ++entry.archive->damaged;
      if (member.kind == Member::Kind::kFile &&
          (!child.entry.skipped.empty() || !child.entry.damaged.empty() || child.entry.failure)) {
        whole = false;
      }
      Append(node, child);
    }
    entry.archive->cut_short = stop_;
    if (entry.archive->stopped.empty()) {
      entry.archive->stopped = archive.Stopped();
      entry.archive->stopped_at_damage = archive.StoppedAtDamage();
    }
    return whole && entry.archive->stopped.empty();
  }

  void SearchMember(Archive& archive, const Member& member, Node& node) {
    SourceEntry& entry = node.entry;
    if (member.kind == Member::Kind::kLink) entry.skipped = "a link, not followed";
    if (member.kind == Member::Kind::kOther) entry.skipped = member.what;
    if (!entry.skipped.empty()) {
      StopIfFatal(node);
      return;
    }
    Extracted extracted;
    entry.failure = CatchFailure([&] { extracted = archive.Extract(os_, max_member_); });
    entry.skipped = extracted.skipped;
    entry.unsearched = !extracted.skipped.empty();
    entry.damaged = extracted.damaged;
    if (extracted.fd < 0) {
      StopIfFatal(node);
      return;
    }
    OpenAndSearch(node, [&](std::optional<SourceFile>& source) {
      source.emplace(os_, extracted.fd, entry.shown);
    });
  }

  Os& os_;
  EntrySearcher& hooks_;
  std::int64_t max_member_;
  MemberPlaces places_;
  std::optional<ExpansionBudget> budget_;
  bool stop_ = false;
  bool marked_ = false;
};

}  // namespace

void SearchDeep(Os& os, EntrySearcher& hooks, std::int64_t max_member, SourceEntry top,
                DeepEntries& out) {
  DeepSearch(os, hooks, max_member).Top(std::move(top), out);
}

DeepEntries::DeepEntries(SourceEntry top, std::unique_ptr<EntrySpool> members)
    : top_(std::move(top)), members_(std::move(members)) {}

std::int64_t DeepEntries::MembersEnd() const noexcept { return members_ ? members_->end() : 0; }

DeepEntries::Iterator DeepEntries::begin() const { return {this, top_ ? -1 : MembersEnd()}; }

DeepEntries::Iterator DeepEntries::end() const { return {this, MembersEnd()}; }

DeepEntries::Iterator::Iterator(const DeepEntries* entries, std::int64_t at)
    : entries_(entries), at_(at), next_(at < 0 ? 0 : at) {}

DeepEntries::Iterator& DeepEntries::Iterator::operator++() {
  at_ = next_;
  if (at_ >= entries_->MembersEnd()) return *this;
  if (auto failure = CatchFailure([&] { next_ = entries_->members_->Read(at_, current_); })) {
    // Members that cannot be read back end with that error, which stops a batch as a failing
    // temporary directory does.
    current_ = SourceEntry{};
    current_.path = entries_->top_->path;
    current_.shown = entries_->top_->shown;
    failure->shared = true;
    current_.failure = std::move(failure);
    next_ = entries_->MembersEnd();
  }
  return *this;
}

}  // namespace romcarve

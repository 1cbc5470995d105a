#include "run/deep_search.h"

#include <algorithm>
#include <string_view>

#include "archive/archive.h"
#include "files/ascii_case.h"
#include "files/interrupt.h"
#include "files/names.h"
#include "run/exit_status.h"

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

// An entry being searched, and the finished entries of its members, in their order.
struct Node {
  Searched entry;
  std::unique_ptr<EntrySpool> members;
};

class DeepSearch {
 public:
  DeepSearch(Os& os, SearchHooks& hooks, std::int64_t max_member)
      : os_(os), hooks_(hooks), max_member_(max_member) {}

  // Leaves the top and its members in `out`, also when interrupted.
  void Top(Searched top, DeepEntries& out) {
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

  void Finish(const Node& node) {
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
      Finish(archive);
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
      Finish(node);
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
    Finish(node);
    if (stop_ || node.entry.failure) return;
    if (unopened) {
      node.entry.failure = std::move(unopened);
    } else if (archive && !LookInside(*archive, node) && clipped && !stop_) {
      // Members that were not all read leave their bytes to the archive's own search, as if it
      // held no members: an image there is lost otherwise.
      hooks_.Search(source, node.entry);
      Finish(node);
    }
  }

  // False when some member's bytes could not be searched: damaged, skipped, or never reached.
  bool LookInside(Archive& archive, Node& node) {
    Searched& entry = node.entry;
    bool whole = true;
    entry.archive = ArchiveNote{};
    entry.archive->format = archive.format();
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
      child.entry.path = entry.shown + "/" + member.name;
      child.entry.shown = child.entry.path;
      child.entry.images = places_.Place(entry.images, member.name);
      child.entry.level = entry.level + 1;
      try {
        Take(archive, member, child);
      } catch (const Interrupted&) {
        Mark(child);
        Append(node, child);
        throw;
      }
      if (member.kind == Member::Kind::kFile &&
          (!child.entry.skipped.empty() || !child.entry.damaged.empty() || child.entry.failure)) {
        whole = false;
      }
      Append(node, child);
    }
    entry.archive->cut_short = stop_;
    if (entry.archive->stopped.empty()) entry.archive->stopped = archive.Stopped();
    return whole && entry.archive->stopped.empty();
  }

  void Take(Archive& archive, const Member& member, Node& node) {
    Searched& entry = node.entry;
    if (member.kind == Member::Kind::kLink) entry.skipped = "a link, not followed";
    if (member.kind == Member::Kind::kOther) entry.skipped = member.what;
    if (!entry.skipped.empty()) {
      Finish(node);
      return;
    }
    Extracted extracted;
    entry.failure = CatchFailure([&] { extracted = archive.Extract(os_, max_member_); });
    entry.skipped = extracted.skipped;
    entry.damaged = extracted.damaged;
    if (extracted.fd < 0) {
      Finish(node);
      return;
    }
    OpenAndSearch(node, [&](std::optional<SourceFile>& source) {
      source.emplace(os_, extracted.fd, entry.shown);
    });
  }

  Os& os_;
  SearchHooks& hooks_;
  std::int64_t max_member_;
  MemberPlaces places_;
  std::optional<ExpansionBudget> budget_;
  bool stop_ = false;
  bool marked_ = false;
};

}  // namespace

void SearchDeep(Os& os, SearchHooks& hooks, std::int64_t max_member, Searched top,
                DeepEntries& out) {
  DeepSearch(os, hooks, max_member).Top(std::move(top), out);
}

DeepEntries::DeepEntries(Searched top, std::unique_ptr<EntrySpool> members)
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
    current_ = Searched{};
    current_.path = entries_->top_->path;
    current_.shown = entries_->top_->shown;
    failure->shared = true;
    current_.failure = std::move(failure);
    next_ = entries_->MembersEnd();
  }
  return *this;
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

void SayWhenArchivesUnavailable(Console& console) {
  const std::string why = Archive::Unavailable();
  if (!why.empty()) {
    console.Diagnostic("romcarve: archives are not looked inside: " + Visible(why));
  }
}

std::string ArchiveText(const std::string& format) {
  if (format.starts_with("unknown")) return "an archive of unknown format";
  if (IsCompressedFile(format)) {
    // "an xz", "an lz4", "an lzma": the letters as they are spoken.
    return (format.starts_with('x') || format.starts_with('l') ? "an " : "a ") + format + " file";
  }
  return "a " + format + " archive";
}

std::string NoteText(const ArchiveNote& note) {
  if (note.not_opened) {
    return ArchiveText(note.format) + ", not opened: deeper than " +
           std::to_string(kMostArchiveLevels) + " archive levels";
  }
  std::string text = note.cut_short
                         ? ArchiveText(note.format) + ", " + Counted(note.members, "member") +
                               " read before the stop"
                         : ArchiveText(note.format) + " of " + Counted(note.members, "member");
  if (!note.stopped.empty()) text += ", read no further: " + Visible(note.stopped);
  return text;
}

nlohmann::json NoteJson(const ArchiveNote& note) {
  nlohmann::json json;
  json["format"] = note.format;
  if (note.not_opened) {
    json["not_opened"] = "deeper than " + std::to_string(kMostArchiveLevels) + " archive levels";
    return json;
  }
  json["members"] = note.members;
  if (note.cut_short) json["cut_short"] = true;
  if (!note.stopped.empty()) PutName(json, "stopped", note.stopped);
  return json;
}

bool EndedInError(const Searched& searched) {
  return searched.failure.has_value() || !searched.damaged.empty() ||
         (searched.archive && !searched.archive->stopped.empty());
}

int StatusOf(const Searched& searched) {
  return searched.failure ? ExitStatus(*searched.failure) : ExitStatus(searched.outcome);
}

std::string FailureText(const Searched& searched) {
  if (!searched.damaged.empty()) return "damaged: " + Visible(searched.damaged);
  if (searched.failure && searched.failure->error) {
    return "error " + std::to_string(static_cast<int>(searched.failure->error->number())) + ": " +
           Visible(searched.failure->error->reason());
  }
  if (searched.failure) return "internal error";
  return {};
}

nlohmann::json EntryJson(const Searched& searched) {
  nlohmann::json object;
  PutName(object, "path", searched.shown);
  if (!searched.skipped.empty()) {
    object["skipped"] = searched.skipped;
  } else if (searched.interrupted) {
    object["interrupted"] = true;
  } else if (!searched.damaged.empty()) {
    PutName(object, "damaged", searched.damaged);
  } else {
    object["outcome"] = OutcomeJson(searched.outcome, searched.failure, StatusOf(searched));
    object["signature_hits"] = searched.outcome.signature_hits;
  }
  if (searched.archive) object["archive"] = NoteJson(*searched.archive);
  object["images"] = nlohmann::json::array();
  for (std::size_t r = 0; r < searched.rows.size(); ++r) {
    object["images"].push_back(RowJson(r + 1, searched.rows[r]));
  }
  return object;
}

void Tally::Count(const Searched& searched) {
  if (!searched.skipped.empty()) {
    ++skipped;
    return;
  }
  ++sources;
  images += static_cast<std::int64_t>(searched.rows.size());
  if (searched.interrupted) return;
  if (EndedInError(searched)) {
    ++errors;
    warned = true;
    return;
  }
  const int status = StatusOf(searched);
  if (status == exit_status::kNothingExtracted) {
    ++nothing;
  } else if (status != exit_status::kExtracted) {
    warned = true;
  }
}

int Tally::Status() const {
  if (warned) return exit_status::kExtractedWithWarning;
  return images == 0 ? exit_status::kNothingExtracted : exit_status::kExtracted;
}

std::string Counted(std::int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

}  // namespace romcarve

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
  for (char& c : part) {
    if (RefusedInAnyName(c) || kRefusedByWindows.find(c) != std::string_view::npos) c = '_';
  }
  if (MeetsImageName(part)) part.insert(0, "_");
  if (part.size() > kLongestPart) {
    std::size_t cut = kLongestPart;
    // Not within a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
    part.resize(cut);
  }
  return part;
}

std::string Printable(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

class DeepSearch {
 public:
  DeepSearch(Os& os, SearchHooks& hooks, std::int64_t max_member, std::vector<Searched>& out)
      : os_(os), hooks_(hooks), max_member_(max_member), out_(out) {}

  void Top(Searched top) {
    if (top.text.empty()) top.text = top.shown;
    const std::size_t at = Push(std::move(top));
    OpenAndSearch(at,
                  [&](std::optional<SourceFile>& source) { source.emplace(os_, out_[at].path); });
  }

  // The entry it was at when an interruption came.
  [[nodiscard]] std::size_t current() const noexcept { return current_; }

 private:
  std::size_t Push(Searched searched) {
    out_.push_back(std::move(searched));
    current_ = out_.size() - 1;
    return current_;
  }

  void Finish(std::size_t at) {
    if (hooks_.Stops(out_[at])) stop_ = true;
  }

  // Opens the entry's source with `open` and searches it, or keeps why it could not be opened.
  template <typename Open>
  void OpenAndSearch(std::size_t at, Open open) {
    std::optional<SourceFile> source;
    out_[at].failure = CatchFailure([&] {
      open(source);
      out_[at].size = source->FileLength();
    });
    if (source) {
      SearchAndLookInside(*source, at);
    } else {
      Finish(at);
    }
  }

  // An archive is opened before its own search, which leaves out the bytes that encode its
  // members where they are read: an image there is an artefact of the encoding.
  void SearchAndLookInside(SourceFile& source, std::size_t at) {
    // One budget for the archive a source is and every archive inside it.
    if (!budget_) budget_.emplace(source.FileLength());
    std::unique_ptr<Archive> archive;
    std::optional<Failure> unopened =
        CatchFailure([&] { archive = Archive::Open(source, *budget_); });
    const std::int64_t length = source.FileLength();
    if (archive && out_[at].level < kMostArchiveLevels) source.ClipTo(archive->MembersBegin());
    hooks_.Search(source, out_[at]);
    source.ClipTo(length);
    Finish(at);
    if (stop_ || out_[at].failure) return;
    if (unopened) {
      out_[at].failure = std::move(unopened);
    } else if (archive) {
      LookInside(*archive, at);
    }
  }

  void LookInside(Archive& archive, std::size_t at) {
    out_[at].archive = ArchiveNote{};
    out_[at].archive->format = archive.format();
    if (out_[at].level >= kMostArchiveLevels) {
      out_[at].archive->not_opened = true;
      return;
    }
    const std::string shown = out_[at].shown;
    const std::string text = out_[at].text;
    const std::string images = out_[at].images;
    const int level = out_[at].level + 1;
    Member member;
    while (!stop_) {
      current_ = at;
      bool more = false;
      if (const auto failure = CatchFailure([&] { more = archive.Next(member); })) {
        out_[at].archive->stopped = failure->error ? failure->error->reason() : failure->diagnostic;
        break;
      }
      if (!more) break;
      if (member.kind == Member::Kind::kDirectory) continue;
      ++out_[at].archive->members;
      Searched entry;
      entry.path = shown + "/" + member.name;
      entry.shown = entry.path;
      entry.text = text + "/" + Printable(member.name);
      entry.images = places_.Place(images, member.name);
      entry.level = level;
      Take(archive, member, std::move(entry));
    }
    if (out_[at].archive->stopped.empty()) out_[at].archive->stopped = archive.Stopped();
  }

  void Take(Archive& archive, const Member& member, Searched entry) {
    if (member.kind == Member::Kind::kLink) entry.skipped = "a link, not followed";
    if (member.kind == Member::Kind::kOther) entry.skipped = member.what;
    if (!entry.skipped.empty()) {
      Finish(Push(std::move(entry)));
      return;
    }
    const std::size_t at = Push(std::move(entry));
    Extracted extracted;
    out_[at].failure = CatchFailure([&] { extracted = archive.Extract(os_, max_member_); });
    out_[at].skipped = extracted.skipped;
    out_[at].damaged = extracted.damaged;
    if (extracted.fd < 0) {
      Finish(at);
      return;
    }
    OpenAndSearch(at, [&](std::optional<SourceFile>& source) {
      source.emplace(os_, extracted.fd, out_[at].shown);
    });
  }

  Os& os_;
  SearchHooks& hooks_;
  std::int64_t max_member_;
  std::vector<Searched>& out_;
  MemberPlaces places_;
  std::optional<ExpansionBudget> budget_;
  std::size_t current_ = 0;
  bool stop_ = false;
};

}  // namespace

void SearchDeep(Os& os, SearchHooks& hooks, std::int64_t max_member, Searched top,
                std::vector<Searched>& out) {
  DeepSearch deep(os, hooks, max_member, out);
  try {
    deep.Top(std::move(top));
  } catch (const Interrupted&) {
    out[deep.current()].interrupted = true;
    throw;
  }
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
  for (int copy = 2; !used_.insert(LoweredAscii(unique)).second; ++copy) {
    unique = place + "~" + std::to_string(copy);
  }
  return unique;
}

void SayWhenArchivesUnavailable(Console& console) {
  const std::string why = Archive::Unavailable();
  if (!why.empty()) console.Diagnostic("romcarve: archives are not looked inside: " + why);
}

std::string ArchiveText(const std::string& format) {
  if (format.starts_with("unknown")) return "an archive of unknown format";
  return "a " + format + " archive";
}

std::string NoteText(const ArchiveNote& note) {
  if (note.not_opened) {
    return ArchiveText(note.format) + ", not opened: deeper than " +
           std::to_string(kMostArchiveLevels) + " archive levels";
  }
  std::string text = ArchiveText(note.format) + " of " + Counted(note.members, "member");
  if (!note.stopped.empty()) text += ", read no further: " + note.stopped;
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
  if (!searched.damaged.empty()) return "damaged: " + searched.damaged;
  if (searched.failure && searched.failure->error) {
    return "error " + std::to_string(static_cast<int>(searched.failure->error->number())) + ": " +
           searched.failure->error->reason();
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
    object["images"].push_back(RowJson(r + 1, searched.rows[r], searched.outcome));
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

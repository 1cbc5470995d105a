#include "run/list_mode.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "console/command_line.h"
#include "console/error_report.h"
#include "files/names.h"
#include "files/target_file.h"
#include "run/deep_search.h"
#include "run/exit_status.h"
#include "run/listing.h"
#include "run/outcome.h"
#include "run/run.h"

namespace romcarve {

namespace {

class Nowhere final : public ImageOutput {
 public:
  void WriteNext(std::span<const std::uint8_t>) override {}
  void Commit() override {}
};

// Checks each name as a real target would be checked, and keeps none of the bytes.
class CheckingSink final : public ImageSink {
 public:
  CheckingSink(Os& os, TargetPolicy policy) : os_(os), policy_(policy) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override {
    CheckTarget(os_, source, info.name.typed, policy_);
    return std::make_unique<Nowhere>();
  }

 private:
  Os& os_;
  TargetPolicy policy_;
};

// Archive members: no single run writes their images, so there is no target to check.
class NowhereSink final : public ImageSink {
 public:
  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile&, const ImageInfo&) override {
    return std::make_unique<Nowhere>();
  }
};

// The source as an extraction would search it, its members with the same target name.
class ListHooks final : public SearchHooks {
 public:
  ListHooks(Os& os, TargetPolicy policy, const SplitNames& names)
      : os_(os), policy_(policy), names_(names) {}

  void Search(SourceFile& source, Searched& searched) override {
    QuietReporter quiet;
    CheckingSink checking(os_, policy_);
    NowhereSink nowhere;
    const bool own = searched.level == 0;
    RowSink rows(own ? static_cast<ImageSink&>(checking) : nowhere);
    const SplitNames names =
        own ? names_ : SplitNames{{searched.shown, searched.path}, names_.target};
    searched.failure =
        CatchFailure([&] { searched.outcome = Extract(quiet, source, names, rows); });
    searched.rows = rows.rows();
  }

  bool Stops(const Searched&) override { return false; }

 private:
  Os& os_;
  TargetPolicy policy_;
  const SplitNames& names_;
};

SplitNames ListNames(std::span<const std::string> arguments) {
  const CommandLine line = MakeCommandLine(arguments);
  // The list mode needs no target, but it does need its source.
  if (line.text.empty()) {
    throw RunError(ErrorNumber::kNoSecondParameter, "", "missing <exefile> parameter");
  }
  try {
    return SplitCommandLine(line);
  } catch (const RunError& error) {
    if (error.number() != ErrorNumber::kNoSecondParameter) throw;
    return {{line.text, line.typed}, {std::string(kDefaultTarget), std::string(kDefaultTarget)}};
  }
}

// What the search of the list mode found out, for either form.
struct Listing {
  std::optional<SplitNames> names;
  std::int64_t source_size = -1;
  Outcome outcome;
};

nlohmann::json MemberJson(const Searched& member) {
  nlohmann::json object = EntryJson(member);
  if (member.size >= 0) object["size"] = member.size;
  return object;
}

// What the batch would end with over the archive and its members.
Tally TallyOf(const DeepEntries& entries) {
  Tally tally;
  for (const Searched& entry : entries) tally.Count(entry);
  return tally;
}

// `text` line by line, each behind `indent`; returns its last line instead of printing it.
std::string PrintLinesButLast(Console& console, std::string_view text, std::string_view indent) {
  std::size_t begin = 0;
  for (;;) {
    const auto end_of_line = std::min(text.find('\n', begin), text.size());
    std::string line = std::string(indent) += text.substr(begin, end_of_line - begin);
    if (end_of_line == text.size()) return line;
    console.PrintRecord(line);
    begin = end_of_line + 1;
  }
}

constexpr std::string_view kNoMembers = "  \"members\": [],";

// In the place of the document's array of members: one member at a time, as the spool gives
// them back, laid out as the whole document would be.
void PrintMembersJson(Console& console, const DeepEntries& entries) {
  std::string held;  // the last line of the member before, waiting for its comma
  bool own = true;
  for (const Searched& member : entries) {
    if (std::exchange(own, false)) continue;
    console.PrintRecord(held.empty() ? std::string("  \"members\": [") : held + ",");
    held = PrintLinesButLast(
        console, MemberJson(member).dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
        "    ");
  }
  if (held.empty()) {
    console.PrintRecord(kNoMembers);
    return;
  }
  console.PrintRecord(held);
  console.PrintRecord("  ],");
}

// `tally` is the batch's over an archive and its members, null for a source that is none.
void PrintJson(Console& console, const Listing& list, const std::vector<Row>& rows,
               const std::optional<Failure>& failure, int status, const DeepEntries& entries,
               const Tally* tally) {
  nlohmann::json document;
  if (list.names) {
    PutName(document["source"], "name", list.names->source.shown);
    PutName(document["source"], "file", list.names->source.typed);
  }
  if (list.source_size >= 0) document["source"]["size"] = list.source_size;
  document["images"] = nlohmann::json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    document["images"].push_back(RowJson(i + 1, rows[i], list.outcome));
  }
  document["outcome"] = OutcomeJson(list.outcome, failure, status);
  document["signature_hits"] = list.outcome.signature_hits;
  if (tally != nullptr) {
    document["archive"] = NoteJson(*entries.front().archive);
    // Left empty here: the members are printed in its place as they are read back.
    document["members"] = nlohmann::json::array();
    document["exit_status"] = tally->Status();
  }
  const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const auto end_of_line = std::min(text.find('\n', begin), text.size());
    const std::string_view line = std::string_view(text).substr(begin, end_of_line - begin);
    if (tally != nullptr && line == kNoMembers) {
      PrintMembersJson(console, entries);
    } else {
      console.PrintRecord(line);
    }
    begin = end_of_line + 1;
  }
  if (failure && !failure->diagnostic.empty()) console.Diagnostic(Visible(failure->diagnostic));
}

// Three lines an image, each within 80 columns for names of up to twelve characters; the last
// is a checksum line as sha256sum writes them, so that the files can be checked once written.
void PrintRows(Console& console, const std::vector<Row>& rows, const Outcome& outcome) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    console.PrintRecord("image " + std::to_string(i + 1) + ": " + KindText(row, outcome) + ", " +
                        std::to_string(row.size) + " bytes");
    console.PrintRecord("  start " + std::to_string(row.info.start) + " (" + Hex(row.info.start) +
                        "), offset " + Hex(row.info.start - 1));
    console.PrintRecord("  " + row.sha256 + "  " + Visible(row.info.name.typed));
  }
}

int PrintText(Console& console, const Listing& list, const std::vector<Row>& rows,
              const std::optional<Failure>& failure, int status) {
  if (list.names && list.source_size >= 0) {
    console.PrintRecord("Images in " + Visible(list.names->source.shown) + " (" +
                        std::to_string(list.source_size) + " bytes):");
  }
  PrintRows(console, rows, list.outcome);
  // What a real run would have written up to its failure is listed above the report.
  if (failure && !failure->error) {
    console.PrintRecord("A real run stops at an internal guard (exit status 3).");
  }
  if (failure) return ReportFailure(console, *failure);
  console.PrintRecord(SummaryText(list.outcome));
  return status;
}

// A name as a shell takes it back: in $'...' with Visible's escapes when it holds a control
// character, which must not reach the terminal.
std::string Quoted(const std::string& name) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/+=:,@%";
  if (!name.empty() && name.find_first_not_of(kPlain) == std::string::npos) return name;
  if (HoldsControl(name)) {
    std::string quoted = "$'";
    for (const char c : Visible(name)) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
    return quoted + "'";
  }
  std::string quoted = "'";
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Behind the source's own listing: what each member holds, and what the batch would end with.
int PrintMembers(Console& console, const DeepEntries& entries, const Tally& tally) {
  bool own = true;
  for (const Searched& entry : entries) {
    const bool first = std::exchange(own, false);
    const std::string name = Visible(entry.shown);
    if (!entry.skipped.empty()) {
      console.PrintRecord(name + ": skipped, " + entry.skipped);
      continue;
    }
    const std::string failed = FailureText(entry);
    if (first) {
      // Listed above.
    } else if (!failed.empty()) {
      console.PrintRecord(name + ": " + failed);
    } else {
      console.PrintRecord("Images in " + name + " (" + std::to_string(entry.size) + " bytes):");
      PrintRows(console, entry.rows, entry.outcome);
      console.PrintRecord(SummaryText(entry.outcome));
    }
    if (entry.archive) console.PrintRecord(name + " is " + NoteText(*entry.archive) + ".");
  }
  const int status = tally.Status();
  console.PrintRecord("All told: " + Counted(tally.sources, "source") + ", " +
                      Counted(tally.images, "image") + " (exit status " + std::to_string(status) +
                      ").");
  return status;
}

}  // namespace

void PrintArchiveHint(Console& console, Os& os, const FileName& source) {
  std::string format;
  try {
    SourceFile file(os, source.typed);
    ExpansionBudget budget(file.FileLength());
    const auto archive = Archive::Open(file, budget);
    // Only an archive whose members can be read: a compression's mark in front of bytes that
    // do not decompress is no reason to try the batch.
    if (!archive || !archive->Stopped().empty()) return;
    format = archive->format();
  } catch (const std::exception&) {
    return;  // a hint that cannot be had is left out
  }
  console.Diagnostic("romcarve: " + Visible(source.typed) + " is " + ArchiveText(format) +
                     "; romcarve --batch OUT " + Quoted(source.typed) +
                     (IsCompressedFile(format) ? " searches inside it" : " searches its members"));
}

void PrintListUsage(Console& console) {
  console.PrintLine("List mode: ROMCARVE --list [--json] <exefile> [<epromfile>]");
  console.PrintLine("shows what an extraction would write, with SHA-256, and writes nothing.");
  console.SetColor(palette::kLightGrey);
}

int RunList(const Options& options, Console& console, Os& os) {
  Listing list;
  DeepEntries entries;
  std::optional<Failure> failure = CatchFailure([&] { list.names = ListNames(options.operands); });
  if (!failure) {
    // Only a source that may be an archive needs the library, and only then is its absence news.
    if (MayBeArchive(os, list.names->source.typed)) SayWhenArchivesUnavailable(console);
    ListHooks hooks(os, options.targets, *list.names);
    Searched top;
    top.path = list.names->source.typed;
    top.shown = list.names->source.shown;
    SearchDeep(os, hooks, options.max_member, std::move(top), entries);
    list.source_size = entries.front().size;
    list.outcome = entries.front().outcome;
    failure = entries.front().failure;
  }
  const std::vector<Row> rows = entries.empty() ? std::vector<Row>() : entries.front().rows;
  const std::optional<Tally> tally = !failure && entries.front().archive.has_value()
                                         ? std::optional<Tally>(TallyOf(entries))
                                         : std::nullopt;
  int status = failure ? ExitStatus(*failure) : ExitStatus(list.outcome);
  if (!failure) PrintHints(console, list.outcome);
  if (options.json) {
    PrintJson(console, list, rows, failure, status, entries, tally ? &*tally : nullptr);
    if (tally) status = tally->Status();
  } else {
    status = PrintText(console, list, rows, failure, status);
    if (tally) status = PrintMembers(console, entries, *tally);
  }
  // The listing is the product of this mode: one that did not reach its reader is a failure.
  if (const int lost = ReportLostOutput(console); lost != 0) return lost;
  return status;
}

}  // namespace romcarve

#include "run/list_mode.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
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
#include "print/diagnostics.h"
#include "print/printers.h"
#include "print/words.h"
#include "report/exit_status.h"
#include "report/tally.h"
#include "run/batch.h"
#include "run/catch_failure.h"
#include "run/deep_search.h"
#include "run/listing.h"
#include "run/progress_line.h"
#include "run/run.h"
#include "scan/read_ahead.h"

namespace romcarve {

namespace {

// Writes nothing. The list mode's own source has its names checked as real targets would be;
// its archive's members, whose images no single run writes, have none to check.
class DrySink final : public ImageSink {
 public:
  DrySink(Os* checked, TargetPolicy policy) : checked_(checked), policy_(policy) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override {
    if (checked_ != nullptr) CheckTarget(*checked_, source, info.name.typed, policy_);
    return std::make_unique<DiscardedOutput>();
  }

 private:
  Os* checked_;
  TargetPolicy policy_;
};

// The source as an extraction would search it, its members with the same target name.
class ListSearcher final : public EntrySearcher {
 public:
  ListSearcher(Os& os, TargetPolicy policy, const SplitNames& names)
      : os_(os), policy_(policy), names_(names) {}

  void Search(SourceFile& source, SourceEntry& searched) override {
    const bool own = searched.level == 0;
    DrySink dry(own ? &os_ : nullptr, policy_);
    HashingSink hashing(dry);
    ImageRows rows;
    const std::string& shown = own ? names_.source.shown : searched.shown;
    searched.failure = CatchFailure(
        [&] { searched.outcome = Extract(source, shown, names_.target, rows, hashing); });
    searched.rows = rows.rows();
  }

  bool Stops(const SourceEntry&) override { return false; }

 private:
  Os& os_;
  TargetPolicy policy_;
  const SplitNames& names_;
};

}  // namespace

namespace {

struct ArchiveLook {
  std::string format;      // empty when no archive whose members can be read
  bool encrypted = false;  // its first file member needs the archive's password
};

ArchiveLook LookAt(Os& os, const std::string& source, bool members) {
  try {
    SourceFile file(os, source);
    ExpansionBudget budget(file.FileLength());
    const auto archive = Archive::Open(file, budget);
    // Only an archive whose members can be read: a compression's mark in front of bytes that
    // do not decompress is no reason to try the batch.
    if (!archive || !archive->Stopped().empty()) return {};
    ArchiveLook look{archive->format()};
    Member member;
    while (members && archive->Next(member)) {
      if (member.kind != Member::Kind::kFile) continue;
      look.encrypted = member.encrypted;
      break;
    }
    return look;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string ReadableArchiveFormat(Os& os, const std::string& source) {
  return LookAt(os, source, false).format;
}

std::string ArchiveHintText(Os& os, const std::string& source, std::string_view also) {
  const ArchiveLook look = LookAt(os, source, true);
  if (look.format.empty()) return {};  // a hint that cannot be had is left out
  const std::string is =
      Visible(source) + " is " + ArchiveText(look.format, IsCompressedFile(look.format));
  const std::string or_also = also.empty() ? std::string() : ", or " + std::string(also);
  if (look.encrypted) {
    return is + " whose members need its password: unpack it by hand (" +
           UnpackByHandText(ShellQuoted(source)) +
           ") and search the folder with romcarve --batch OUT FOLDER" + or_also;
  }
  return is + "; romcarve --batch OUT " + ShellQuoted(source) +
         (or_also.empty() ? "" : or_also + ",") +
         (IsCompressedFile(look.format) ? " searches inside it" : " searches its members");
}

void PrintArchiveHint(Console& console, Os& os, const FileName& source) {
  const std::string hint = ArchiveHintText(os, source.typed, {});
  if (!hint.empty()) console.Diagnostic("romcarve: " + hint);
}

void PrintListUsage(Console& console) {
  console.PrintLine("List mode: ROMCARVE --list [--json] <exefile> [<epromfile>]");
  console.PrintLine("shows what an extraction would write, with SHA-256, and writes nothing.");
  console.PrintLine("ROMCARVE --list [--json] [-j N] PATH... shows what --batch would write for");
  console.PrintLine("files, directories and archives, with SHA-256, and writes nothing.");
  console.SetColor(palette::kLightGrey);
}

namespace {

std::unique_ptr<Printer> ListPrinter(OutputFormat format, Console& console) {
  switch (format) {
    case OutputFormat::kText:
      break;
    case OutputFormat::kJson:
      return ListJson(console);
  }
  return ListText(console);
}

}  // namespace

namespace {

// A collection: a directory among the operands, or more than two. Two files stay the single
// run's `<exefile> <epromfile>`, whose target is checked as a real run checks it.
bool IsCollection(Os& os, const std::vector<std::string>& operands) {
  if (operands.size() > 2) return true;
  struct stat info {};
  return std::any_of(operands.begin(), operands.end(), [&](const std::string& operand) {
    return os.Stat(operand, info) == 0 && S_ISDIR(info.st_mode);
  });
}

}  // namespace

int RunList(const Options& options, Console& console, Os& os) {
  if (IsCollection(os, options.operands)) return RunCollectionList(options, console, os);
  ListedSource listed;
  DeepEntries entries;
  std::optional<SplitNames> names;
  listed.failure = CatchFailure([&] { names = SourceAndTarget(options.operands, kDefaultTarget); });
  if (!listed.failure) {
    listed.name = names->source;
    // Only a source that may be an archive needs the library, and only then is its absence news.
    if (MayBeArchive(os, names->source.typed))
      SayWhenArchivesUnavailable(console, Archive::Unavailable());
    ListSearcher searcher(os, options.targets, *names);
    SourceEntry top;
    top.path = names->source.typed;
    top.shown = names->source.shown;
    struct stat info {};
    const std::int64_t total = os.Stat(top.path, info) == 0 ? info.st_size : 0;
    {
      std::atomic<std::int64_t> reached{0};
      const ReadAheadMeter meter(reached);
      const SourceProgress progress(console, total, reached);
      SearchDeep(os, searcher, options.max_member, std::move(top), entries);
    }
    listed.size = entries.front().size;
    listed.outcome = entries.front().outcome;
    listed.failure = entries.front().failure;
    listed.rows = entries.front().rows;
  }
  listed.status = listed.failure ? ExitStatus(*listed.failure) : ExitStatus(listed.outcome);
  // What the batch would end with over the archive and its members.
  Tally tally;
  if (!listed.failure && entries.front().archive) {
    for (const SourceEntry& entry : entries) tally.Count(entry);
    listed.archive = &*entries.front().archive;
    listed.archive_status = tally.Status();
  }
  if (!listed.failure) PrintHints(console, listed.outcome);
  const std::unique_ptr<Printer> printer = ListPrinter(options.format, console);
  printer->Listed(listed);
  int status = listed.status;
  if (listed.archive) {
    bool own = true;
    for (const SourceEntry& member : entries) {
      if (!std::exchange(own, false)) printer->ListedMember(member);
    }
    status = tally.Status();
    printer->ListingEnded(tally, status);
  }
  // The listing is the product of this mode: one that did not reach its reader is a failure.
  if (const int lost = ReportLostOutput(console); lost != 0) return lost;
  return status;
}

}  // namespace romcarve

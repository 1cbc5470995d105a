#include "print/words.h"

#include <cstdio>

#include "archive/archive.h"
#include "files/names.h"
#include "generic/generic_search.h"
#include "report/exit_status.h"

namespace romcarve {

std::string Counted(std::int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

std::string Hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string KindText(const CommittedImage& row) {
  switch (row.info.kind) {
    case ImageKind::kGeneric:
      return "generic, form " + std::to_string(row.info.form_or_row) + " " +
             std::string(SignatureName(row.info.form_or_row));
    case ImageKind::kSpecific:
      return "specific type " + std::to_string(row.info.form_or_row);
    case ImageKind::kBenqChain:
      return "BENQ-style, " + std::to_string(row.chain.groups) + " groups, " +
             (row.chain.credible ? "credible" : "not credible");
  }
  return {};
}

std::string SummaryText(const Outcome& outcome) {
  const std::string status = " (exit status " + std::to_string(ExitStatus(outcome)) + ").";
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return "A real run writes the generic image and ends with Done OK." + status;
    case RunEnd::kBenqChain: {
      const ChainReport chain = outcome.chain.value_or(ChainReport{});
      return "A real run writes a BENQ-style image of " + std::to_string(chain.size) + " B" +
             (chain.credible ? "" : ", not credible") + status;
    }
    case RunEnd::kTooManyPieces:
      return "A real run writes " + Counted(outcome.pieces_saved, "piece") +
             ", then runs out of numbered names" + status;
    case RunEnd::kOutcomeReport:
      if (outcome.pieces_saved > 0) {
        return "A real run writes " + Counted(outcome.pieces_saved, "piece") + status;
      }
      return "A real run writes nothing: no image found, " +
             Counted(outcome.signature_hits, "signature hit") + status;
  }
  return {};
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

std::string FailureText(const SourceEntry& entry) {
  if (!entry.damaged.empty()) return "damaged: " + Visible(entry.damaged);
  if (entry.failure && entry.failure->error) {
    return "error " + std::to_string(static_cast<int>(entry.failure->error->number())) + ": " +
           Visible(entry.failure->error->reason());
  }
  if (entry.failure) return "internal error";
  return {};
}

void SayWhenArchivesUnavailable(Console& console) {
  const std::string why = Archive::Unavailable();
  if (!why.empty()) {
    console.Diagnostic("romcarve: archives are not looked inside: " + Visible(why));
  }
}

std::string HowItEnded(const SourceEntry& entry) {
  if (!entry.skipped.empty()) return "skipped, " + entry.skipped;
  if (entry.interrupted) return "interrupted";
  if (std::string failed = FailureText(entry); !failed.empty()) return failed;
  const Outcome& outcome = entry.outcome;
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return "generic image";
    case RunEnd::kTooManyPieces:
      return "too many pieces, " + std::to_string(outcome.pieces_saved) + " written";
    case RunEnd::kBenqChain:
      return outcome.chain && outcome.chain->credible ? "BENQ-style chain, credible"
                                                      : "BENQ-style chain, not credible";
    case RunEnd::kOutcomeReport:
      break;
  }
  if (outcome.pieces_saved == 0) return "nothing found";
  return Counted(outcome.pieces_saved, "piece");
}

}  // namespace romcarve

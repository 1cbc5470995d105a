/*
 * Turns the facts of outcomes, archives, tallies and errors into the phrases that lines are built
 * from. The functions that return a string print nothing; the two whose names begin with Say write
 * to the console themselves. Larger phrases are put together from smaller ones: NoteText extends
 * ArchiveText, and HowItEnded tries SkippedText and FailureText before it reads the outcome.
 */
#include "print/words.h"

#include <cstdio>

#include "files/names.h"
#include "print/diagnostics.h"
#include "report/exit_status.h"
#include "report/signatures.h"
#include "report/skip_reasons.h"
#include "report/tally.h"

namespace romcarve {

// Exactly 1 takes the bare word, so 0 gives "0 pieces". The plural is a plain added "s", so the
// word must be one that forms it that way.
std::string Counted(std::int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

std::string Hex(std::int64_t value) {
  char text[32];
  // Eight digits are the least, not the most: 4096 gives 0x00001000, and a larger value grows to
  // at most 16 digits, which the buffer holds. The cast makes -1 print as sixteen F digits.
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string KindText(const CommittedImage& row) {
  // `form_or_row` means a signature form for the generic kind and a table row for the specific
  // one, so it is read only after the kind is known. Form 3 gives "generic, form 3 OTIS".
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
      // A missing chain reads as 0 B and not credible, instead of an empty optional being
      // accessed.
      const ChainReport chain = outcome.chain.value_or(ChainReport{});
      return "A real run writes a BENQ-style image of " + std::to_string(chain.size) + " B" +
             (chain.credible ? "" : ", not credible") + status;
    }
    case RunEnd::kTooManyPieces:
      return "A real run writes " + Counted(outcome.pieces_saved, "piece") +
             ", then runs out of numbered names" + status;
    case RunEnd::kOutcomeReport:
      // Signature hits are told only when no piece was saved; with two pieces the sentence is just
      // "A real run writes 2 pieces" and the status.
      if (outcome.pieces_saved > 0) {
        return "A real run writes " + Counted(outcome.pieces_saved, "piece") + status;
      }
      return "A real run writes nothing: no image found, " +
             Counted(outcome.signature_hits, "signature hit") + status;
  }
  return {};
}

std::string ArchiveText(const std::string& format, bool compressed_file) {
  // Tested before `compressed_file`, so an unknown format reads the same either way, and whatever
  // follows "unknown" in its name is dropped.
  if (format.starts_with("unknown")) return "an archive of unknown format";
  if (compressed_file) {
    // "an xz", "an lz4", "an lzma": the letters as they are spoken.
    return (format.starts_with('x') || format.starts_with('l') ? "an " : "a ") + format + " file";
  }
  return "a " + format + " archive";
}

std::string NoteText(const ArchiveNote& note) {
  // Returns before the counts, which say nothing about an archive that was not opened.
  if (note.not_opened) {
    return ArchiveText(note.format, note.compressed_file) + ", not opened: " + NotOpenedReason();
  }
  // With three members this gives "a zip archive of 3 members", or "a zip archive, 3 members read
  // before the stop" when cut short, so a partial count is not taken for the whole.
  std::string text = note.cut_short ? ArchiveText(note.format, note.compressed_file) + ", " +
                                          Counted(note.members, "member") + " read before the stop"
                                    : ArchiveText(note.format, note.compressed_file) + " of " +
                                          Counted(note.members, "member");
  if (note.damaged > 0) text += ", " + std::to_string(note.damaged) + " damaged";
  if (!note.stopped.empty()) {
    text +=
        note.stopped_at_damage ? ", not searched past the damaged member: " : ", read no further: ";
    text += Visible(note.stopped);
  }
  return text;
}

namespace {

// " (1 encrypted, 2 larger than ...)": each reason once, with how many it was given for.
std::string ReasonsText(const std::vector<Tally::Reason>& reasons) {
  std::string text;
  for (const Tally::Reason& reason : reasons) {
    text +=
        (text.empty() ? " (" : ", ") + std::to_string(reason.count) + " " + Visible(reason.text);
  }
  // The bracket is closed only if a reason opened it; an empty list adds nothing.
  return text.empty() ? text : text + ")";
}

}  // namespace

std::string SkippedAndDamagedText(const Tally& tally) {
  // The skipped count shows even at zero, while damage is named only when there is some.
  std::string text = std::to_string(tally.skipped) + " skipped" + ReasonsText(tally.skipped_for);
  if (tally.damaged > 0) {
    text += ", " + std::to_string(tally.damaged) + " damaged" + ReasonsText(tally.damaged_for);
  }
  return text;
}

// The advice depends on an exact match with `kSkippedEncrypted`: a reason worded differently still
// prints, but without it.
std::string SkippedText(const SourceEntry& entry) {
  std::string text = "skipped, " + entry.skipped;
  // Only a person can give the password: the line says how to do without the tool.
  if (entry.skipped == kSkippedEncrypted) {
    text += ": it needs the archive's password; unpack the archive by hand (" +
            UnpackByHandText("ARCHIVE") + ") and search the folder";
  }
  return text;
}

// Damage is told ahead of a failure, and a failure without an error number becomes "internal
// error". HowItEnded takes the empty result as leave to go on to the outcome.
std::string FailureText(const SourceEntry& entry) {
  if (!entry.damaged.empty()) return "damaged: " + Visible(entry.damaged);
  if (entry.failure && entry.failure->error) {
    return "error " + std::to_string(static_cast<int>(entry.failure->error->number())) + ": " +
           Visible(entry.failure->error->reason());
  }
  if (entry.failure) return "internal error";
  return {};
}

std::string ErrorText(const RunError& error) {
  std::string text = "error " + std::to_string(static_cast<int>(error.number())) + ": ";
  // The batch empties the subject when the reason already names the directory; the test then
  // avoids a stray colon.
  if (!error.subject().empty()) text += Visible(error.subject()) + ": ";
  return text + Visible(error.reason());
}

// Only the record line says where it happened; the diagnostic carries the error alone.
void SayStoppingError(Console& console, const RunError& error, const std::string& where) {
  std::string line = "Stopped by " + ErrorText(error);
  if (!where.empty()) line += ", in " + Visible(where);
  console.PrintRecord(line);
  console.Diagnostic("romcarve: " + ErrorText(error));
}

void SayWhenArchivesUnavailable(Console& console, const std::string& why) {
  if (!why.empty()) {
    console.Diagnostic("romcarve: archives are not looked inside: " + Visible(why));
  }
}

// The order matters: a default Outcome is an outcome report with no pieces, so an entry that was
// skipped, interrupted or failed early would read "nothing found" if the outcome were looked at
// first.
std::string HowItEnded(const SourceEntry& entry) {
  if (!entry.skipped.empty()) return SkippedText(entry);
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

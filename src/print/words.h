#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "report/entry.h"
#include "report/tally.h"

namespace romcarve {

// The words the list mode and the batch share.

// "1 member", "3 members".
[[nodiscard]] std::string Counted(std::int64_t count, std::string_view word);
[[nodiscard]] std::string Hex(std::int64_t value);
[[nodiscard]] std::string KindText(const CommittedImage& row);
// One line of at most 80 columns.
[[nodiscard]] std::string SummaryText(const Outcome& outcome);
// "a zip archive", "a self-extracting zip archive", "an archive of unknown format", "a gzip
// file" (a format that is a single compressed file).
[[nodiscard]] std::string ArchiveText(const std::string& format, bool compressed_file);
// "a zip archive of 3 members", with why reading ended early or that it was not opened; for a
// line of text, as Visible shows it, like FailureText.
[[nodiscard]] std::string NoteText(const ArchiveNote& note);
// "skipped, " and why; for a member that needs its archive's password, how to reach it.
[[nodiscard]] std::string SkippedText(const SourceEntry& entry);

// The summary's count of what was skipped, with each reason once, and then what was damaged,
// where any was.
[[nodiscard]] std::string SkippedAndDamagedText(const Tally& tally);
// How an entry's search ended without an outcome: "damaged: ...", "error N: reason" or
// "internal error"; empty when it has one. Libarchive's text and the reason as Visible shows them.
[[nodiscard]] std::string FailureText(const SourceEntry& entry);

// "error 61: out/fw.exe/FIRMWARE.BIN: File too large", as Visible shows it.
[[nodiscard]] std::string ErrorText(const RunError& error);
// What stopped a batch or a listing, as its own line before its summary and on standard error.
void SayStoppingError(Console& console, const RunError& error, const std::string& where);
// How an entry of the batch or of the list mode over a collection ended, in a few words.
[[nodiscard]] std::string HowItEnded(const SourceEntry& entry);

// On standard error, once, when this process cannot look inside archives (a build without
// libarchive, or the library missing), and `why` (Archive::Unavailable(), empty when it can):
// their members would silently go unsearched.
void SayWhenArchivesUnavailable(Console& console, const std::string& why);

}  // namespace romcarve

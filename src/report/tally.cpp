/*
 * Sums entries into counts and an exit status. Each entry must be passed to Count once, as repeats
 * are not noticed.
 */
#include "report/tally.h"

#include "report/exit_status.h"

namespace romcarve {

namespace {

void Add(std::vector<Tally::Reason>& reasons, const std::string& text) {
  for (Tally::Reason& reason : reasons) {
    if (reason.text == text) {
      ++reason.count;
      return;
    }
  }
  reasons.push_back({text, 1});
}

}  // namespace

std::string NotOpenedReason() {
  return "deeper than " + std::to_string(kMostArchiveLevels) + " archive levels";
}

bool EndedInError(const SourceEntry& entry) {
  return entry.failure.has_value() || !entry.damaged.empty() ||
         (entry.archive && !entry.archive->stopped.empty());
}

void Tally::Count(const SourceEntry& entry) {
  if (!entry.skipped.empty()) {
    ++skipped;
    Add(skipped_for, entry.skipped);
    if (entry.unsearched) warned = true;
    return;
  }
  // Its members were not opened: skipped, all together.
  if (entry.archive && entry.archive->not_opened) {
    // No return here: the archive counts as skipped and also as a source, with its own images.
    ++skipped;
    Add(skipped_for, NotOpenedReason());
    warned = true;
  }
  ++sources;
  images += static_cast<std::int64_t>(entry.rows.size());
  // Images committed before the interruption are already counted, but it is neither an error nor
  // "nothing".
  if (entry.interrupted) return;
  if (EndedInError(entry)) {
    ++errors;
    if (!entry.damaged.empty()) {
      ++damaged;
      Add(damaged_for, entry.damaged);
    }
    warned = true;
    return;
  }
  const int status = StatusOf(entry);
  // Finding nothing is no warning: one image among three empty sources still gives `kExtracted`.
  if (status == exit_status::kNothingExtracted) {
    ++nothing;
  } else if (status != exit_status::kExtracted) {
    warned = true;
  }
}

int Tally::Status() const {
  // A warning outranks the image count, so a warned batch without images returns
  // `kExtractedWithWarning`.
  if (warned) return exit_status::kExtractedWithWarning;
  return images == 0 ? exit_status::kNothingExtracted : exit_status::kExtracted;
}

}  // namespace romcarve

#include "report/tally.h"

#include "report/exit_status.h"

namespace romcarve {

bool EndedInError(const SourceEntry& entry) {
  return entry.failure.has_value() || !entry.damaged.empty() ||
         (entry.archive && !entry.archive->stopped.empty());
}

void Tally::Count(const SourceEntry& entry) {
  if (!entry.skipped.empty()) {
    ++skipped;
    if (entry.unsearched) warned = true;
    return;
  }
  // Its members were not opened: skipped, all together.
  if (entry.archive && entry.archive->not_opened) {
    ++skipped;
    warned = true;
  }
  ++sources;
  images += static_cast<std::int64_t>(entry.rows.size());
  if (entry.interrupted) return;
  if (EndedInError(entry)) {
    ++errors;
    warned = true;
    return;
  }
  const int status = StatusOf(entry);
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

}  // namespace romcarve

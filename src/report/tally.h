#pragma once

#include <cstdint>

#include "report/entry.h"

namespace romcarve {

// An entry ended in an error: its own, or its archive's that could not be read to the end.
[[nodiscard]] bool EndedInError(const SourceEntry& entry);

// What the entries of a batch or a listing come to.
struct Tally {
  std::int64_t sources = 0;
  std::int64_t images = 0;
  std::int64_t nothing = 0;
  std::int64_t errors = 0;
  std::int64_t skipped = 0;
  bool warned = false;  // an error, a run that warned, or bytes left unsearched

  void Count(const SourceEntry& entry);
  // The batch's exit status over what was counted, an interruption aside.
  [[nodiscard]] int Status() const;
};

}  // namespace romcarve

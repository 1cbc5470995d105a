#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/entry.h"

namespace romcarve {

// An entry ended in an error: its own, or its archive's that could not be read to the end.
[[nodiscard]] bool EndedInError(const SourceEntry& entry);

// Why an archive's members were not opened, as a reason to skip it.
[[nodiscard]] std::string NotOpenedReason();

// What the entries of a batch or a listing come to.
struct Tally {
  // A reason given for skipped or damaged entries, and how many it was given for.
  struct Reason {
    std::string text;
    std::int64_t count = 0;
  };

  std::int64_t sources = 0;
  std::int64_t images = 0;
  std::int64_t nothing = 0;
  std::int64_t errors = 0;
  std::int64_t skipped = 0;
  std::int64_t damaged = 0;  // of those with an error, the members whose bytes could not be read
  // Each reason once, in the order first met.
  std::vector<Reason> skipped_for;
  std::vector<Reason> damaged_for;
  bool warned = false;  // an error, a run that warned, or bytes left unsearched

  void Count(const SourceEntry& entry);
  // The batch's exit status over what was counted, an interruption aside.
  [[nodiscard]] int Status() const;
};

}  // namespace romcarve

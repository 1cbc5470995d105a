// The list mode, the batch and looking inside archives need nettle, nlohmann/json and libarchive,
// which a build may go without (the Windows one does); `--list` and `--batch` then say so and
// change nothing.
#include "run/batch.h"
#include "run/exit_status.h"
#include "run/list_mode.h"

namespace romcarve {

int RunList(const Options&, Console& console, Os&) {
  console.Diagnostic(
      "romcarve: the list mode (--list) is not in this build, nor is looking inside archives");
  return exit_status::kNotInThisBuild;
}

void PrintListUsage(Console&) {}

bool ListModeInBuild() { return false; }

void PrintArchiveHint(Console&, Os&, const FileName&) {}

int RunBatch(const Options&, Console& console, Os&) {
  console.Diagnostic(
      "romcarve: the batch (--batch) is not in this build, nor is looking inside archives");
  return exit_status::kNotInThisBuild;
}

}  // namespace romcarve

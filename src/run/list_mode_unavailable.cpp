// The list mode needs OpenSSL and nlohmann/json, which a build may go without (the Windows one
// does); `--list` then says so and changes nothing.
#include "run/exit_status.h"
#include "run/batch.h"
#include "run/list_mode.h"

namespace romcarve {

int RunList(const Options&, Console& console, Os&) {
  console.Diagnostic("romcarve: the list mode (--list) is not in this build");
  return exit_status::kNotInThisBuild;
}

void PrintListUsage(Console&) {}

bool ListModeInBuild() { return false; }

int RunBatch(const Options&, Console& console, Os&) {
  console.Diagnostic("romcarve: the batch (--batch) is not in this build");
  return exit_status::kNotInThisBuild;
}

}  // namespace romcarve

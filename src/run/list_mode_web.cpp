// The page runs extractions alone, on the file dropped on it: it hashes what they write with the
// browser's own SHA-256, and lists nothing and batches nothing itself.
#include <string>
#include <string_view>

#include "report/exit_status.h"
#include "run/batch.h"
#include "run/list_mode.h"

namespace romcarve {

namespace {

int NotOnThePage(Console& console, std::string_view what) {
  console.Diagnostic("romcarve: " + std::string(what) + " is not on the page");
  return exit_status::kUsage;
}

}  // namespace

int RunList(const Options&, Console& console, Os&) { return NotOnThePage(console, "--list"); }

int RunBatch(const Options&, Console& console, Os&) { return NotOnThePage(console, "--batch"); }

void PrintListUsage(Console&) {}

void PrintArchiveHint(Console&, Os&, const FileName&) {}

}  // namespace romcarve

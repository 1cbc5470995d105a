#pragma once

#include "console/console.h"
#include "console/options.h"
#include "files/os.h"

namespace romcarve {

// `--batch [--json] [-j N] OUTDIR PATH...`: every regular file under each PATH is searched as
// `romcarve SOURCE TARGET` searches it, by N workers at once, and its images go under OUTDIR.
// One line (or JSON object) a source in walk order, then a summary. Returns the exit status.
[[nodiscard]] int RunBatch(const Options& options, Console& console, Os& os);

}  // namespace romcarve

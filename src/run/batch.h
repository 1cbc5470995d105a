#pragma once

#include "console/console.h"
#include "console/options.h"
#include "files/os.h"

namespace romcarve {

// `--batch [--json] [-j N] OUTDIR PATH...`: every regular file under each PATH is searched as
// `romcarve SOURCE TARGET` searches it, by N workers at once, and its images go under OUTDIR.
// One line (or JSON object) a source in walk order, then a summary. Returns the exit status.
[[nodiscard]] int RunBatch(const Options& options, Console& console, Os& os);

// `--list [--json] [-j N] PATH...` over a collection: the batch's walk and search over the
// PATHs, writing nothing; for each source what the batch would write, with each image's SHA-256
// and its name under OUTDIR, then the batch's summary. Returns the batch's exit status.
[[nodiscard]] int RunCollectionList(const Options& options, Console& console, Os& os);

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <string>

#include "report/reporter.h"

namespace romcarve {

// The summary after the last window: how many files were written, or why none was.
void ReportOutcome(Reporter& reporter, std::int64_t pieces_saved, std::int64_t signature_hits,
                   const std::string& source_name);

}  // namespace romcarve

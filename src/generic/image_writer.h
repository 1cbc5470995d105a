#pragma once

#include <cstdint>

#include "console/command_line.h"
#include "console/console.h"
#include "files/os.h"
#include "files/source_file.h"

namespace romcarve {

// Writes source positions start to start + size - 1 to the target and reports it; returns the
// run's exit status.
[[nodiscard]] int WriteImage(Console& console, Os& os, SourceFile& source, const FileName& target,
                             std::int64_t start, std::int64_t size);

}  // namespace romcarve

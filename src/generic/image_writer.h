#pragma once

#include "console/command_line.h"
#include "console/console.h"
#include "files/image_output.h"
#include "files/source_file.h"
#include "generic/generic_search.h"

namespace romcarve {

// Writes the working sequence under the target name and reports it; returns the exit status.
[[nodiscard]] int WriteImage(Console& console, SourceFile& source, ImageSink& sink,
                             const FileName& target, const WorkingSequence& sequence);

}  // namespace romcarve

#pragma once

#include "files/names.h"
#include "files/source_file.h"
#include "generic/generic_search.h"
#include "report/image_sink.h"
#include "report/reporter.h"

namespace romcarve {

// Writes the working sequence under the target name and says so.
void WriteImage(Reporter& reporter, SourceFile& source, ImageSink& sink, const FileName& target,
                const WorkingSequence& sequence);

}  // namespace romcarve

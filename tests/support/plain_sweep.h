// The plain way to hand passes their windows: read each window, search it for each pattern.
#pragma once

#include <span>

#include "files/source_file.h"
#include "scan/scan_window.h"

namespace romcarve::test {

// What RunPasses does, window by window with one read and one search per pattern each, so that
// the two differ only in how they find occurrences. Passes run one after the other.
void RunPassesPlainly(SourceFile& source, std::span<WindowPass* const> passes);

}  // namespace romcarve::test

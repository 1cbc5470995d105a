// The plain way to hand passes their windows: read each window, search it for each pattern.
#pragma once

#include <span>

#include "files/source_file.h"
#include "report/reporter.h"
#include "scan/scan_window.h"

namespace romcarve::test {

// What RunPasses does, window by window with one read and one search per pattern each, so that
// the two differ only in how they find occurrences. Passes run one after the other.
void RunPassesPlainly(SourceFile& source, std::span<WindowPass* const> passes);

// Says nothing, keeps nothing.
class QuietReporter final : public Reporter {
 public:
  void SetColor(int) override {}
  void PrintLine(std::string_view) override {}
  void PieceSaved(const ImageInfo&) override {}
  void ChainExtracted(const ChainReport&) override {}
};

}  // namespace romcarve::test

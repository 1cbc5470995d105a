#pragma once

#include <cstdint>
#include <string_view>

#include "console/text.h"
#include "report/image_sink.h"

namespace romcarve {

// A chain of groups written out: how many, the image size they make, and whether a drive's
// firmware comes in that size.
struct ChainReport {
  std::int64_t groups = 0;
  std::int64_t size = 0;
  bool credible = false;
};

// What the strategies tell as they go: the lines a run prints, and the facts behind them for
// whoever keeps a record. They choose no exit status; the run does, from these facts.
class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  virtual void SetColor(int colour) = 0;
  virtual void PrintLine(std::string_view text) = 0;
  // A piece of a specific type is under its name.
  virtual void PieceSaved(const ImageInfo& piece) = 0;
  // A BENQ-style image is under its name.
  virtual void ChainExtracted(const ChainReport& chain) = 0;
};

// Says nothing and keeps nothing: for a caller that needs only what a strategy decides.
class QuietReporter final : public Reporter {
 public:
  void SetColor(int) override {}
  void PrintLine(std::string_view) override {}
  void PieceSaved(const ImageInfo&) override {}
  void ChainExtracted(const ChainReport&) override {}
};

}  // namespace romcarve

#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "files/names.h"
#include "print/printer.h"

namespace romcarve {

// The lines of a single run, in their colours, as the run goes.
class ClassicTranscript final : public Printer {
 public:
  explicit ClassicTranscript(Console& console) : console_(console) {}

  void SourceBegun(const std::string& shown) override;
  void GenericImageFound(std::int64_t size) override;
  void SpecificSearchBegun(const std::string& shown) override;
  void ImageDecided(const ImageInfo& info) override;
  void ImageCommitted(const CommittedImage& image) override;
  void ImageRefused(ImageKind kind) override;
  void SearchEnded(const Outcome& outcome) override;

 private:
  // The lines hold names.
  void Line(std::string_view text) { console_.PrintLine(Visible(text)); }

  Console& console_;
  std::string source_;
};

// The words a run ends with, in one line: "Done OK.", "6 binary files have been created.", the
// line on what was not found in the source named as shown.
[[nodiscard]] std::string ClosingText(const Outcome& outcome, const std::string& shown_source);

}  // namespace romcarve

#pragma once

#include <span>
#include <string>

#include "console/command_line.h"
#include "console/console.h"
#include "files/names.h"
#include "files/os.h"
#include "files/source_file.h"
#include "report/image_sink.h"
#include "report/reporter.h"
#include "run/outcome.h"

namespace romcarve {

// One whole run of the tool on its command-line arguments (without the program name). Everything
// it says goes to `console`, every file it touches through `os`. Returns the exit status.
[[nodiscard]] int Run(std::span<const std::string> arguments, Console& console, Os& os);

// The extraction proper, from "Reading" on: both searches, with every image they decide on going
// to `sink` in the order a run writes them, and every line and event told to `reporter`.
[[nodiscard]] Outcome Extract(Reporter& reporter, Os& os, const SplitNames& names, ImageSink& sink);
// The same on a source already open, such as an archive member in a file of no name.
[[nodiscard]] Outcome Extract(Reporter& reporter, SourceFile& source, const SplitNames& names,
                              ImageSink& sink);

// The lines of a run on a console; the events only go into its outcome.
class ConsoleReporter final : public Reporter {
 public:
  explicit ConsoleReporter(Console& console) : console_(console) {}
  void SetColor(int colour) override { console_.SetColor(colour); }
  // The strategies' lines hold names.
  void PrintLine(std::string_view text) override { console_.PrintLine(Visible(text)); }
  void PieceSaved(const ImageInfo&) override {}
  void ChainExtracted(const ChainReport&) override {}

 private:
  Console& console_;
};

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "console/console.h"
#include "console/options.h"
#include "files/image_sink.h"
#include "files/names.h"
#include "files/os.h"
#include "files/source_file.h"
#include "report/entry.h"
#include "report/events.h"

namespace romcarve {

// One whole run of the tool on its command-line arguments (without the program name). Everything
// it says goes to `console`, every file it touches through `os`. Returns the exit status.
[[nodiscard]] int Run(std::span<const std::string> arguments, Console& console, Os& os);

// How a single run ended.
struct ExtractionRun {
  int status = 0;
  // The source, when the run ended as it should and extracted nothing from it.
  std::optional<FileName> found_nothing_in;
  // What stopped it, when something did: for a caller that words the end itself, as the page does.
  std::optional<Failure> failure;
};

// The single run, options already taken: the credits when the operands ask for them, else one
// extraction from the banner to the hints on standard error. `listener`, where given, hears the
// extraction's facts too.
[[nodiscard]] ExtractionRun RunExtraction(const Options& options, Console& console, Os& os,
                                          EventSink* listener = nullptr);

// The extraction proper, from "Reading" on, of `source`, shown as `shown`: both searches, with
// every image they decide on going to `images` in the order a run writes them, under `target`
// and the names numbered from it, and every fact told to `events` as it happens.
[[nodiscard]] Outcome Extract(SourceFile& source, const std::string& shown, const FileName& target,
                              EventSink& events, ImageSink& images);

// Hands every block of the chain whose image begins at `image_start` (1-based) to `block`, in
// source order, as the extraction read it.
void WalkChainImage(SourceFile& source, std::int64_t image_start,
                    const std::function<void(std::span<const std::uint8_t>)>& block);

}  // namespace romcarve

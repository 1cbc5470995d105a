#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "report/image_sink.h"

namespace romcarve {

// A chain of groups written out: how many, the image size they make, and whether a drive's
// firmware comes in that size.
struct ChainReport {
  std::int64_t groups = 0;
  std::int64_t size = 0;
  bool credible = false;
};

// An image under its name: what it is, how many bytes, and their SHA-256 where the sink hashed
// them (empty where it did not).
struct CommittedImage {
  ImageInfo info;
  std::int64_t size = 0;
  std::string sha256;
  ChainReport chain;  // a chain's; zero for the others
};

enum class RunEnd { kGenericImage, kOutcomeReport, kTooManyPieces, kBenqChain };

// How an extraction ended, as facts; ExitStatus() makes the status of them.
struct Outcome {
  RunEnd end = RunEnd::kOutcomeReport;
  std::int64_t signature_hits = 0;
  std::int64_t pieces_saved = 0;
  std::optional<ChainReport> chain;
  // The last numbered name, when the names ran out.
  std::string names_ran_out_at;
};

// What the search tells as it goes, in the order it happens. The facts alone: a printer decides
// every word and colour, and the run's exit status is made from the outcome. A listener hears the
// facts it overrides.
class EventSink {
 public:
  EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;
  virtual ~EventSink() = default;

  // A search of the source, named as shown, begins.
  virtual void SourceBegun(const std::string&) {}
  // The generic image is found, of this many bytes.
  virtual void GenericImageFound(std::int64_t) {}
  // No generic image: the search of the source, named as shown, for the specific types begins.
  virtual void SpecificSearchBegun(const std::string&) {}
  // An image is decided on and its target has taken it; its bytes follow.
  virtual void ImageDecided(const ImageInfo&) {}
  // All its bytes are in, and it is under its name.
  virtual void ImageCommitted(const CommittedImage&) {}
  // An image whose size breaks the block rule is refused; the run stops at an internal guard.
  virtual void ImageRefused(ImageKind) {}
  // The search is over, and why.
  virtual void SearchEnded(const Outcome&) {}
};

// Writes the `size` bytes of the image from `info.start` on under its name, and tells `events`.
// A size that is no whole number of blocks is refused: InternalError.
void WriteImage(EventSink& events, SourceFile& source, ImageSink& images, const ImageInfo& info,
                std::int64_t size);

}  // namespace romcarve

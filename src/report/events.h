#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/image_sink.h"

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

  // Where the searches looked, for a picture of the source: a signature the generic search takes
  // (form 1 to 3; each one counts in the outcome's signature hits), and the first start pattern
  // of a specific type's row (1 to 6) in a window the specific search looks at, each at the
  // source position of its text. One sweep serves both searches, so these come as it passes them,
  // before GenericImageFound or SpecificSearchBegun.
  virtual void SignatureSeen(int /*form*/, std::int64_t /*position*/) {}
  virtual void StartPatternSeen(int /*row*/, std::int64_t /*position*/) {}
};

// Tells every fact to `first`, then to `second` where there is one.
class EventTee final : public EventSink {
 public:
  EventTee(EventSink& first, EventSink* second) : first_(first), second_(second) {}

  void SourceBegun(const std::string& shown) override;
  void GenericImageFound(std::int64_t size) override;
  void SpecificSearchBegun(const std::string& shown) override;
  void ImageDecided(const ImageInfo& info) override;
  void ImageCommitted(const CommittedImage& image) override;
  void ImageRefused(ImageKind kind) override;
  void SearchEnded(const Outcome& outcome) override;
  void SignatureSeen(int form, std::int64_t position) override;
  void StartPatternSeen(int row, std::int64_t position) override;

 private:
  template <typename Call>
  void Both(const Call& call) {
    call(first_);
    if (second_ != nullptr) call(*second_);
  }

  EventSink& first_;
  EventSink* second_;
};

// Writes the `size` bytes of the image from `info.start` on under its name, and tells `events`.
// A size that is no whole number of blocks is refused: InternalError.
void WriteImage(EventSink& events, SourceFile& source, ImageSink& images, const ImageInfo& info,
                std::int64_t size);

}  // namespace romcarve

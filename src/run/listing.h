#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/image_sink.h"
#include "files/source_file.h"
#include "hash/sha256.h"
#include "report/entry.h"
#include "report/events.h"

namespace romcarve {

// The target name when none is given: what the list mode assumes and the batch writes to.
inline constexpr std::string_view kDefaultTarget = "FIRMWARE.BIN";

// Passes every image on to `next`, hashing its bytes as they pass.
class HashingSink final : public ImageSink {
 public:
  explicit HashingSink(ImageSink& next) : next_(next) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override;

 private:
  class Digest;
  ImageSink& next_;
};

// Searches `source` as the batch searches the entry `searched`, under the target
// FIRMWARE.BIN in the entry's directory: its images, hashed, into `images`, and its outcome,
// failure and rows into `searched`, the rows also when an interruption ends it.
void SearchEntry(SourceFile& source, SourceEntry& searched, ImageSink& images);

// The images a search committed, in order.
class ImageRows final : public EventSink {
 public:
  void ImageCommitted(const CommittedImage& image) override { rows_.push_back(image); }
  [[nodiscard]] const std::vector<CommittedImage>& rows() const noexcept { return rows_; }

 private:
  std::vector<CommittedImage> rows_;
};

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hash/sha256.h"
#include "report/events.h"
#include "report/image_sink.h"
#include "run/outcome.h"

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

// The images a search committed, in order.
class ImageRows final : public EventSink {
 public:
  void ImageCommitted(const CommittedImage& image) override { rows_.push_back(image); }
  [[nodiscard]] const std::vector<CommittedImage>& rows() const noexcept { return rows_; }

 private:
  std::vector<CommittedImage> rows_;
};

// The texts and fields a row and an outcome are shown with, by the list mode and the batch.
[[nodiscard]] std::string Hex(std::int64_t value);
[[nodiscard]] std::string KindText(const CommittedImage& row);
// One line of at most 80 columns.
[[nodiscard]] std::string SummaryText(const Outcome& outcome);
[[nodiscard]] std::string_view EndName(RunEnd end);
// JSON strings must be UTF-8; a name that is not is also given as its bytes, under key_bytes.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name);
[[nodiscard]] nlohmann::json RowJson(std::size_t number, const CommittedImage& row);
// How the run ended: `end`, `exit_status`, and `text` or `error`.
[[nodiscard]] nlohmann::json OutcomeJson(const Outcome& outcome,
                                         const std::optional<Failure>& failure, int status);

}  // namespace romcarve

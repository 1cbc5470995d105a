#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hash/sha256.h"
#include "report/image_sink.h"
#include "run/outcome.h"

namespace romcarve {

// The target name when none is given: what the list mode assumes and the batch writes to.
inline constexpr std::string_view kDefaultTarget = "FIRMWARE.BIN";

// One image as a run wrote it, or would: what it is, its size and its SHA-256.
struct Row {
  ImageInfo info;
  std::int64_t size = 0;
  std::string sha256;
};

// Passes every image on to `next` and keeps a row for each one committed, hashed as its bytes
// pass.
class RowSink final : public ImageSink {
 public:
  explicit RowSink(ImageSink& next) : next_(next) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override;

  [[nodiscard]] const std::vector<Row>& rows() const noexcept { return rows_; }

 private:
  class Digest;
  ImageSink& next_;
  std::vector<Row> rows_;
};

// The texts and fields a row and an outcome are shown with, by the list mode and the batch.
[[nodiscard]] std::string Hex(std::int64_t value);
[[nodiscard]] std::string KindText(const Row& row, const Outcome& outcome);
// One line of at most 80 columns.
[[nodiscard]] std::string SummaryText(const Outcome& outcome);
[[nodiscard]] std::string_view EndName(RunEnd end);
// JSON strings must be UTF-8; a name that is not is also given as its bytes, under key_bytes.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name);
[[nodiscard]] nlohmann::json RowJson(std::size_t number, const Row& row, const Outcome& outcome);
// How the run ended: `end`, `exit_status`, and `text` or `error`.
[[nodiscard]] nlohmann::json OutcomeJson(const Outcome& outcome,
                                         const std::optional<Failure>& failure, int status);

}  // namespace romcarve

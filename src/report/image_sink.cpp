/*
 * Copies an image block by block from its source to an output, and makes outputs that pass their
 * writes and Commit on to a target file.
 */
#include "report/image_sink.h"

#include <array>

namespace romcarve {

// `size` must be a whole number of blocks, since the last pass also moves a full one; zero copies
// nothing. Commit is left to the caller.
void CopyBlocks(SourceFile& source, ImageOutput& output, std::int64_t start, std::int64_t size) {
  std::array<std::uint8_t, kImageBlock> block{};
  for (std::int64_t offset = 0; offset < size; offset += kImageBlock) {
    source.ReadAt(start + offset, block);
    output.WriteNext(block);
  }
}

namespace {

class TargetOutput final : public ImageOutput {
 public:
  TargetOutput(Os& os, const SourceFile& source, std::string typed_name, TargetPolicy policy)
      : file_(os, source, std::move(typed_name), policy) {}
  void WriteNext(std::span<const std::uint8_t> buffer) override { file_.WriteNext(buffer); }
  void Commit() override { file_.Commit(); }

 private:
  TargetFile file_;
};

}  // namespace

std::unique_ptr<ImageOutput> FileSink::Create(const SourceFile& source, const ImageInfo& info) {
  return std::make_unique<TargetOutput>(os_, source, info.name.typed, policy_);
}

}  // namespace romcarve

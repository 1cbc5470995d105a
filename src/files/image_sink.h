#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "files/names.h"
#include "files/source_file.h"
#include "files/target_file.h"

namespace romcarve {

// Images are copied in blocks of this size, and every image size is a multiple of it.
inline constexpr std::int64_t kImageBlock = 16384;

enum class ImageKind { kGeneric, kSpecific, kBenqChain };

// What an image is, told to the sink before its first byte.
struct ImageInfo {
  ImageKind kind = ImageKind::kGeneric;
  int form_or_row = 0;     // signature form (generic) or row (specific); 0 for a chain
  std::int64_t start = 0;  // source position of its first byte (a chain: behind the first header)
  FileName name;
};

// Where the bytes of one image go, block by block, until Commit() puts it under its name.
class ImageOutput {
 public:
  ImageOutput() = default;
  ImageOutput(const ImageOutput&) = delete;
  ImageOutput& operator=(const ImageOutput&) = delete;
  virtual ~ImageOutput() = default;

  virtual void WriteNext(std::span<const std::uint8_t> buffer) = 0;
  virtual void Commit() = 0;
  // The SHA-256 of the bytes written, in hex, where the output hashes them; else empty.
  [[nodiscard]] virtual std::string Sha256() const { return {}; }
};

// Takes an image's bytes and keeps none: for a run that only learns what it would write.
class DiscardedOutput final : public ImageOutput {
 public:
  void WriteNext(std::span<const std::uint8_t>) override {}
  void Commit() override {}
};

// Makes the output of every image a run decides on: real files for an extraction, a record of
// what would be written for the list mode. Both see the same images in the same order.
class ImageSink {
 public:
  ImageSink() = default;
  ImageSink(const ImageSink&) = delete;
  ImageSink& operator=(const ImageSink&) = delete;
  virtual ~ImageSink() = default;

  // Raises the error a real target of that name would raise.
  [[nodiscard]] virtual std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                            const ImageInfo& info) = 0;
};

// Copies `size` bytes (whole kImageBlock-byte blocks) from source position `start` on to `output`,
// several blocks at a time.
void CopyBlocks(SourceFile& source, ImageOutput& output, std::int64_t start, std::int64_t size);

// Images as real files.
class FileSink final : public ImageSink {
 public:
  FileSink(Os& os, TargetPolicy policy, NameOrigin origin = NameOrigin::kTyped)
      : os_(os), policy_(policy), origin_(origin) {}
  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override;

 private:
  Os& os_;
  TargetPolicy policy_;
  NameOrigin origin_;
};

}  // namespace romcarve

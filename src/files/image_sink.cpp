#include "files/image_sink.h"

#include <algorithm>
#include <memory>

namespace romcarve {

namespace {

// Where the host maps the source: the bytes go from the mapping straight to the output, copied
// once. Returns how many were copied before a mapping was refused.
std::int64_t CopyMapped(SourceFile& source, ImageOutput& output, std::int64_t offset,
                        std::int64_t size) {
  constexpr auto kPiece = static_cast<std::int64_t>(SourceFile::kMappedPiece);
  std::int64_t done = 0;
  while (done < size) {
    const std::int64_t from = offset + done;
    const std::int64_t base = from / kPiece * kPiece;
    const std::int64_t length = std::min(kPiece, source.FileLength() - base);
    const auto mapped = source.Map(base, static_cast<std::size_t>(length));
    if (!mapped) break;
    const std::span<const std::uint8_t> bytes(
        mapped->data() + (from - base),
        static_cast<std::size_t>(std::min(size - done, base + length - from)));
    bool whole = false;
    try {
      auto write = [&] { output.WriteNext(bytes); };
      whole = TouchMapped(bytes.data(), bytes.size(), write);
    } catch (...) {
      // A write from pages the file lost fails in the kernel (EFAULT) instead.
      if (source.Shrank()) std::rethrow_exception(source.Changed());
      throw;
    }
    if (!whole) std::rethrow_exception(source.Changed());
    done += static_cast<std::int64_t>(bytes.size());
  }
  return done;
}

}  // namespace

void CopyBlocks(SourceFile& source, ImageOutput& output, std::int64_t start, std::int64_t size) {
  // An image that runs past the end of the file (0x00 behind it) is read.
  const std::int64_t mapped = start >= 1 && start - 1 + size <= source.FileLength()
                                  ? CopyMapped(source, output, start - 1, size)
                                  : 0;
  if (mapped == size) {
    source.SeekTo(start + size);  // where a read of the last block would have left it
    return;
  }
  // Several blocks at once: the same bytes in a sixteenth of the system calls.
  constexpr std::int64_t kMostAtOnce = 16 * kImageBlock;
  const auto room = static_cast<std::size_t>(std::clamp(size - mapped, kImageBlock, kMostAtOnce));
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[room]);  // filled by the reads
  for (std::int64_t offset = mapped; offset < size; offset += kMostAtOnce) {
    const std::span<std::uint8_t> blocks(
        buffer.get(), static_cast<std::size_t>(std::min(size - offset, kMostAtOnce)));
    source.ReadAt(start + offset, blocks);
    output.WriteNext(blocks);
  }
}

namespace {

class TargetOutput final : public ImageOutput {
 public:
  TargetOutput(Os& os, const SourceFile& source, std::string typed_name, TargetPolicy policy,
               NameOrigin origin)
      : file_(os, source, std::move(typed_name), policy, origin) {}
  void WriteNext(std::span<const std::uint8_t> buffer) override { file_.WriteNext(buffer); }
  void Commit() override { file_.Commit(); }

 private:
  TargetFile file_;
};

}  // namespace

std::unique_ptr<ImageOutput> FileSink::Create(const SourceFile& source, const ImageInfo& info) {
  return std::make_unique<TargetOutput>(os_, source, info.name.typed, policy_, origin_);
}

}  // namespace romcarve

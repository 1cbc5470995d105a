#include "specific/benq_extraction.h"

#include <algorithm>
#include <array>
#include <string>

#include "specific/piece_saver.h"

namespace romcarve {

namespace {

constexpr std::size_t kLookAhead = 200;

// The stop words are the four-byte runs of this text that start at a position leaving remainder 1
// on division by 4.
constexpr std::string_view kStopWords = "*one two threfourfivesix seveeigh";

}  // namespace

std::int64_t FindGroupHeader(std::span<const std::uint8_t> bytes) {
  return PreferredGroupHeader(FindFirst(bytes, kBenqHeader), FindFirst(bytes, kApiHeader));
}

bool IsStopBlock(std::span<const std::uint8_t> block) {
  const std::string_view head(reinterpret_cast<const char*>(block.data()), 4);
  const auto found = kStopWords.find(head);
  return found != std::string_view::npos && (found + 1) % 4 == 1;
}

// A chain is credible at the sizes a piece may have.
bool IsCredibleSize(std::int64_t size) {
  return std::find(kPieceSizes.begin(), kPieceSizes.end(), size) != kPieceSizes.end();
}

std::int64_t WalkBenqChain(SourceFile& source, std::int64_t header_position,
                           const std::function<void(std::span<const std::uint8_t>)>& block) {
  std::array<std::uint8_t, kImageBlock> buffer{};
  std::array<std::uint8_t, kLookAhead> look_ahead{};
  source.SeekTo(header_position + kGroupHeaderLength);
  std::int64_t groups = 0;
  for (;;) {
    ++groups;
    for (int half = 0; half < 2; ++half) {
      source.ReadNext(buffer);
      if (IsStopBlock(buffer)) break;
      block(buffer);
    }
    const std::int64_t last = source.LastPosition();
    source.ReadNext(look_ahead);
    const std::int64_t next = FindGroupHeader(look_ahead);
    if (next == 0) return groups;
    source.SeekTo(last + next + kGroupHeaderLength);
  }
}

ChainReport ExtractBenqStyle(EventSink& events, SourceFile& source, ImageSink& sink,
                             const FileName& name, std::int64_t header_position) {
  const ImageInfo info{ImageKind::kBenqChain, 0, header_position + kGroupHeaderLength, name};
  const auto output = sink.Create(source, info);
  events.ImageDecided(info);
  // The size a chain reports counts every group begun; the image holds only the blocks before a
  // stop block.
  std::int64_t written = 0;
  const std::int64_t groups =
      WalkBenqChain(source, header_position, [&](std::span<const std::uint8_t> block) {
        output->WriteNext(block);
        written += static_cast<std::int64_t>(block.size());
      });
  output->Commit();
  const ChainReport chain{groups, groups * kGroupSize, IsCredibleSize(groups * kGroupSize)};
  events.ImageCommitted({info, written, output->Sha256(), chain});
  return chain;
}

}  // namespace romcarve

#include "report/events.h"

#include "files/error.h"

namespace romcarve {

void WriteImage(EventSink& events, SourceFile& source, ImageSink& images, const ImageInfo& info,
                std::int64_t size) {
  if (size % kImageBlock != 0) {
    events.ImageRefused(info.kind);
    throw InternalError();
  }
  const auto output = images.Create(source, info);
  events.ImageDecided(info);
  CopyBlocks(source, *output, info.start, size);
  output->Commit();
  events.ImageCommitted({info, size, output->Sha256(), {}});
}

}  // namespace romcarve

/*
 * Writes one image to its target while telling a listener of each step, and passes events on to
 * one or two listeners. A listener that hears ImageDecided but no ImageCommitted knows that the
 * image was not finished.
 */
#include "report/events.h"

#include "files/error.h"

namespace romcarve {

void WriteImage(EventSink& events, SourceFile& source, ImageSink& images, const ImageInfo& info,
                std::int64_t size) {
  // Checked before Create, so that a refused size opens no target. A size of 0 passes.
  if (size % kImageBlock != 0) {
    events.ImageRefused(info.kind);
    throw InternalError();
  }
  // If this throws, no listener has heard of the image.
  const auto output = images.Create(source, info);
  events.ImageDecided(info);
  CopyBlocks(source, *output, info.start, size);
  output->Commit();
  // Told after Commit, so the name is in place by now. The empty braces leave the chain report at
  // zero.
  events.ImageCommitted({info, size, output->Sha256(), {}});
}

void EventTee::SourceBegun(const std::string& shown) {
  // Should the first sink throw, the second is not told.
  Both([&](EventSink& sink) { sink.SourceBegun(shown); });
}
void EventTee::GenericImageFound(std::int64_t size) {
  Both([&](EventSink& sink) { sink.GenericImageFound(size); });
}
void EventTee::SpecificSearchBegun(const std::string& shown) {
  Both([&](EventSink& sink) { sink.SpecificSearchBegun(shown); });
}
void EventTee::ImageDecided(const ImageInfo& info) {
  Both([&](EventSink& sink) { sink.ImageDecided(info); });
}
void EventTee::ImageCommitted(const CommittedImage& image) {
  Both([&](EventSink& sink) { sink.ImageCommitted(image); });
}
void EventTee::ImageRefused(ImageKind kind) {
  Both([&](EventSink& sink) { sink.ImageRefused(kind); });
}
void EventTee::SearchEnded(const Outcome& outcome) {
  Both([&](EventSink& sink) { sink.SearchEnded(outcome); });
}
void EventTee::SignatureSeen(int form, std::int64_t position) {
  Both([&](EventSink& sink) { sink.SignatureSeen(form, position); });
}
void EventTee::StartPatternSeen(int row, std::int64_t position) {
  Both([&](EventSink& sink) { sink.StartPatternSeen(row, position); });
}

}  // namespace romcarve

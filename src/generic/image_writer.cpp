/*
 * Copies one found image from the source into an output made by the sink, and commits it only
 * after the whole copy, telling the reporter as it goes.
 */
#include "generic/image_writer.h"

#include "files/error.h"

namespace romcarve {

void WriteImage(Reporter& reporter, SourceFile& source, ImageSink& sink, const FileName& target,
                const WorkingSequence& sequence) {
  // Checked before Create, so that a size with a partial block begins no output.
  if (sequence.size % kImageBlock != 0) {
    reporter.PrintLine("Internal ERROR: memblock not dividable by 16384 !");
    throw InternalError();
  }
  const auto output =
      sink.Create(source, {ImageKind::kGeneric, sequence.form, sequence.start, target});
  reporter.PrintLine("Writing to " + target.shown);
  CopyBlocks(source, *output, sequence.start, sequence.size);
  output->Commit();
  reporter.SetColor(palette::kYellow);
  reporter.PrintLine("Done OK.");
  reporter.SetColor(palette::kLightGrey);
}

}  // namespace romcarve

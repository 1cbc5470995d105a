#include "generic/image_writer.h"

#include "console/exit_status.h"

namespace romcarve {

int WriteImage(Console& console, SourceFile& source, ImageSink& sink, const FileName& target,
               const WorkingSequence& sequence) {
  if (sequence.size % 16384 != 0) {
    console.PrintLine("Internal ERROR: memblock not dividable by 16384 !");
    throw InternalError();
  }
  const auto output =
      sink.Create(source, {ImageKind::kGeneric, sequence.form, sequence.start, target});
  console.PrintLine("Writing to " + target.shown);
  CopyBlocks(source, *output, sequence.start, sequence.size);
  output->Commit();
  console.SetColor(palette::kYellow);
  console.PrintLine("Done OK.");
  console.SetColor(palette::kLightGrey);
  return exit_status::kExtracted;
}

}  // namespace romcarve

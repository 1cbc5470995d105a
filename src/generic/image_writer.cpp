#include "generic/image_writer.h"

#include "console/exit_status.h"
#include "files/target_file.h"

namespace romcarve {

int WriteImage(Console& console, Os& os, SourceFile& source, const FileName& target,
               std::int64_t start, std::int64_t size) {
  if (size % 16384 != 0) {
    console.PrintLine("Internal ERROR: memblock not dividable by 16384 !");
    throw InternalError();
  }
  TargetFile file(os, source, target.typed);
  console.PrintLine("Writing to " + target.shown);
  CopyBlocks(source, file, start, size);
  file.Commit();
  console.SetColor(palette::kYellow);
  console.PrintLine("Done OK.");
  console.SetColor(palette::kLightGrey);
  return exit_status::kExtracted;
}

}  // namespace romcarve

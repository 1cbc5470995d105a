#include "specific/outcome_report.h"

#include "console/exit_status.h"

namespace romcarve {

int ReportOutcome(Console& console, std::int64_t pieces_saved, std::int64_t signature_hits,
                  const std::string& source_name) {
  if (pieces_saved > 0) {
    console.SetColor(palette::kYellow);
    if (pieces_saved == 1) {
      console.PrintLine("Congratulations! The file is extracted.");
    } else {
      console.PrintLine(NumberText(pieces_saved) + " binary files have been created.");
      console.PrintLine("Usually, the last one is the newest. But be very careful!");
      console.SetColor(palette::kRed);
      console.PrintLine("I shall take no responsibility for any hardware damage!");
      console.SetColor(palette::kLightGrey);
      console.PrintLine("This happens when more CD-writers' revisions are supported");
      console.PrintLine("by a single EXE file. A wrong choice shouldn't damage anything.");
    }
    console.SetColor(palette::kLightGrey);
    return exit_status::kExtracted;
  }
  std::string line = "The file " + source_name;
  if (signature_hits == 0) {
    line += " doesn't contain any Lite-ON Firmware. Sorry...";
  } else if (signature_hits == 1) {
    line +=
        " contains a typical string for firmware file, but it doesn't contain valid memory headers "
        "per 64 kB!";
  } else {
    line += " contains" + NumberText(signature_hits) +
            " typical strings, but none of them fits to valid memory headers!";
  }
  console.PrintLine(line);
  return exit_status::kNothingExtracted;
}

}  // namespace romcarve

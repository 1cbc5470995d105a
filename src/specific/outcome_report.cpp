/*
 * Turns two counts into the closing message: the number of saved pieces decides between success
 * and failure, and the signature hits are looked at only when nothing was saved.
 */
#include "specific/outcome_report.h"

namespace romcarve {

void ReportOutcome(Reporter& reporter, std::int64_t pieces_saved, std::int64_t signature_hits,
                   const std::string& source_name) {
  if (pieces_saved > 0) {
    // Both success branches end at the light grey set below, so neither yellow nor red is left as
    // the last colour set.
    reporter.SetColor(palette::kYellow);
    if (pieces_saved == 1) {
      reporter.PrintLine("Congratulations! The file is extracted.");
    } else {
      reporter.PrintLine(NumberText(pieces_saved) + " binary files have been created.");
      reporter.PrintLine("Usually, the last one is the newest. But be very careful!");
      reporter.SetColor(palette::kRed);
      reporter.PrintLine("I shall take no responsibility for any hardware damage!");
      reporter.SetColor(palette::kLightGrey);
      reporter.PrintLine("This happens when more CD-writers' revisions are supported");
      reporter.PrintLine("by a single EXE file. A wrong choice shouldn't damage anything.");
    }
    reporter.SetColor(palette::kLightGrey);
    return;
  }
  // Reached with no piece saved; no colour is set here, so the line relies on the one already in
  // force.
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
  reporter.PrintLine(line);
}

}  // namespace romcarve

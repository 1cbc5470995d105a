// The list mode over a collection as lines of text: a line a source, as the batch prints it,
// then a checksum line an image as sha256sum writes them, with the name the image would have
// under OUTDIR, so that `sha256sum -c` checks a batch's tree against them; then the summary.
#include <string>
#include <vector>

#include "console/error_report.h"
#include "files/names.h"
#include "print/printers.h"
#include "print/words.h"

namespace romcarve {

namespace {

class ListCollectionTextPrinter final : public Printer {
 public:
  explicit ListCollectionTextPrinter(Console& console) : console_(console) {}

  void BatchEntry(const SourceEntry& entry, const std::vector<std::string>&) override {
    std::string line = Visible(entry.shown) + ": " + HowItEnded(entry);
    if (entry.archive) line += "; " + NoteText(*entry.archive);
    console_.PrintRecord(line);
    for (const CommittedImage& row : entry.rows) {
      console_.PrintRecord(row.sha256 + "  " + Visible(row.info.name.typed));
    }
  }

  void BatchEnded(const BatchEnd& end) override {
    if (end.fatal) {
      (void)ReportErrorAndUsage(console_, *end.fatal);
      return;
    }
    const Tally& tally = end.tally;
    std::string line = "All told: " + Counted(tally.sources, "source") + ", " +
                       Counted(tally.images, "image") + ", " + std::to_string(end.distinct_images) +
                       " distinct, " + std::to_string(tally.nothing) + " with nothing, " +
                       std::to_string(tally.errors) + " with an error, " +
                       SkippedAndDamagedText(tally);
    if (end.interrupt != 0) line += "; interrupted by signal " + std::to_string(end.interrupt);
    console_.PrintRecord(line + " (exit status " + std::to_string(end.status) + ").");
  }

 private:
  Console& console_;
};

}  // namespace

std::unique_ptr<Printer> ListCollectionText(Console& console) {
  return std::make_unique<ListCollectionTextPrinter>(console);
}

}  // namespace romcarve

// The list mode's rows and summaries as lines of text.
#include <string>
#include <vector>

#include "files/names.h"
#include "print/diagnostics.h"
#include "print/printers.h"
#include "print/words.h"

namespace romcarve {

namespace {

class ListTextPrinter final : public Printer {
 public:
  explicit ListTextPrinter(Console& console) : console_(console) {}

  void Listed(const ListedSource& listed) override {
    if (listed.name && listed.size >= 0) {
      console_.PrintRecord("Images in " + Visible(listed.name->shown) + " (" +
                           std::to_string(listed.size) + " bytes):");
    }
    PrintRows(listed.rows);
    // What a real run would have written up to its failure is listed above the report.
    if (listed.failure && !listed.failure->error) {
      console_.PrintRecord("A real run stops at an internal guard (exit status 3).");
    }
    if (listed.failure) {
      (void)ReportFailure(console_, *listed.failure);
      return;
    }
    console_.PrintRecord(SummaryText(listed.outcome));
    if (listed.archive) {
      console_.PrintRecord(Visible(listed.name->shown) + " is " + NoteText(*listed.archive) + ".");
    }
  }

  // Behind the source's own listing: what each member holds.
  void ListedMember(const SourceEntry& entry) override {
    const std::string name = Visible(entry.shown);
    if (!entry.skipped.empty()) {
      console_.PrintRecord(name + ": " + SkippedText(entry));
      return;
    }
    if (const std::string failed = FailureText(entry); !failed.empty()) {
      console_.PrintRecord(name + ": " + failed);
    } else {
      console_.PrintRecord("Images in " + name + " (" + std::to_string(entry.size) + " bytes):");
      PrintRows(entry.rows);
      console_.PrintRecord(SummaryText(entry.outcome));
    }
    if (entry.archive) console_.PrintRecord(name + " is " + NoteText(*entry.archive) + ".");
  }

  // What the batch would end with.
  void ListingEnded(const Tally& tally, int status) override {
    console_.PrintRecord("All told: " + Counted(tally.sources, "source") + ", " +
                         Counted(tally.images, "image") + " (exit status " +
                         std::to_string(status) + ").");
  }

 private:
  // Three lines an image, each within 80 columns for names of up to twelve characters; the last
  // is a checksum line as sha256sum writes them, so that the files can be checked once written.
  void PrintRows(const std::vector<CommittedImage>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const CommittedImage& row = rows[i];
      console_.PrintRecord("image " + std::to_string(i + 1) + ": " + KindText(row) + ", " +
                           std::to_string(row.size) + " bytes");
      console_.PrintRecord("  start " + std::to_string(row.info.start) + " (" +
                           Hex(row.info.start) + "), offset " + Hex(row.info.start - 1));
      console_.PrintRecord("  " + row.sha256 + "  " + Visible(row.info.name.typed));
    }
  }

  Console& console_;
};

}  // namespace

std::unique_ptr<Printer> ListText(Console& console) {
  return std::make_unique<ListTextPrinter>(console);
}

}  // namespace romcarve

// The batch as lines of text: one an entry, then the summary.
#include <string>
#include <vector>

#include "files/names.h"
#include "print/printers.h"
#include "print/words.h"

namespace romcarve {

namespace {

class BatchTextPrinter final : public Printer {
 public:
  explicit BatchTextPrinter(Console& console) : console_(console) {}

  // The duplicates go unused: in this format only the summary's distinct count tells of them.
  void BatchEntry(const SourceEntry& entry, const std::vector<std::string>&) override {
    std::string line = Visible(entry.shown) + ": " + HowItEnded(entry);
    // The first name follows an arrow and the later ones a comma, so two images read "...: ... ->
    // a.bin, b.bin". An entry without rows gets no arrow.
    for (std::size_t r = 0; r < entry.rows.size(); ++r) {
      line += r == 0 ? " -> " : ", ";
      line += Visible(entry.rows[r].info.name.typed);
    }
    if (entry.archive) line += "; " + NoteText(*entry.archive);
    console_.PrintRecord(line);
  }

  void BatchEnded(const BatchEnd& end) override {
    // The error's own line, then what was done before it.
    if (end.fatal) SayStoppingError(console_, *end.fatal, end.fatal_at);
    const Tally& tally = end.tally;
    std::string line =
        "Batch: " + Counted(tally.sources, "source") + ", " + Counted(tally.images, "image") +
        " written, " + std::to_string(end.distinct_images) + " distinct, " +
        std::to_string(tally.nothing) + " with nothing, " + std::to_string(tally.errors) +
        " with an error, " + SkippedAndDamagedText(tally);
    // Zero means no signal came. The full stop is added only when printing, so that this clause
    // still falls inside the sentence: signal 2 ends the line with "; interrupted by signal 2."
    if (end.interrupt != 0) line += "; interrupted by signal " + std::to_string(end.interrupt);
    console_.PrintRecord(line + ".");
  }

 private:
  Console& console_;
};

}  // namespace

std::unique_ptr<Printer> BatchText(Console& console) {
  return std::make_unique<BatchTextPrinter>(console);
}

}  // namespace romcarve

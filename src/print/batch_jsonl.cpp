// The batch as JSON Lines: an object an entry, the error that stopped it, then the summary, and
// nothing else on standard output.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "print/json_fields.h"
#include "print/printers.h"
#include "print/words.h"

namespace romcarve {

namespace {

// Each override builds one object in memory and prints it as a single record: dump's indent of -1
// puts no line breaks in it, so one record stays one line.
class BatchJsonLinesPrinter final : public Printer {
 public:
  explicit BatchJsonLinesPrinter(Console& console) : console_(console) {}

  // `duplicates` runs parallel to `entry.rows` and must be at least as long; an empty string marks
  // a row that duplicates nothing.
  void BatchEntry(const SourceEntry& entry, const std::vector<std::string>& duplicates) override {
    nlohmann::json object = EntryJson(entry);
    object["files"] = nlohmann::json::array();
    for (std::size_t r = 0; r < entry.rows.size(); ++r) {
      // EntryJson pushes one image per row in row order, so index r names the same image in both.
      if (!duplicates[r].empty()) PutName(object["images"][r], "duplicate_of", duplicates[r]);
      nlohmann::json file;
      // A scratch object, since PutName writes to a key and `files` is a plain array. For a name
      // that is not UTF-8, `file_bytes` is dropped here but still stands in the image's own
      // object.
      PutName(file, "file", entry.rows[r].info.name.typed);
      object["files"].push_back(file["file"]);
    }
    // The default handler throws on a string that is not UTF-8; `replace` prints the line with
    // substitute characters instead.
    console_.PrintRecord(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  void BatchEnded(const BatchEnd& end) override {
    if (end.fatal) {
      // An object of its own before the summary; the report goes to standard error.
      nlohmann::json stop;
      stop["number"] = static_cast<int>(end.fatal->number());
      stop["text"] = end.fatal->subject().empty()
                         ? end.fatal->reason()
                         : end.fatal->subject() + ": " + end.fatal->reason();
      PutName(stop, "source", end.fatal_at);
      nlohmann::json object;
      object["stopped_by_error"] = std::move(stop);
      console_.PrintRecord(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      console_.Diagnostic("romcarve: " + ErrorText(*end.fatal));
    }
    nlohmann::json summary;
    summary["sources"] = end.tally.sources;
    summary["images"] = end.tally.images;
    summary["distinct_images"] = end.distinct_images;
    summary["nothing"] = end.tally.nothing;
    summary["errors"] = end.tally.errors;
    summary["skipped"] = end.tally.skipped;
    // Each reason once, with how many it was given for, where any was.
    const auto reasons = [&summary](const char* key, const std::vector<Tally::Reason>& given) {
      if (given.empty()) return;
      nlohmann::json list = nlohmann::json::array();
      for (const Tally::Reason& reason : given) {
        nlohmann::json one;
        PutName(one, "reason", reason.text);
        one["count"] = reason.count;
        list.push_back(std::move(one));
      }
      summary[key] = std::move(list);
    };
    reasons("skipped_for", end.tally.skipped_for);
    // Left out at zero, unlike the counts above, which are printed even when they are 0.
    if (end.tally.damaged > 0) summary["damaged"] = end.tally.damaged;
    reasons("damaged_for", end.tally.damaged_for);
    summary["interrupted"] = end.interrupt != 0;
    summary["exit_status"] = end.status;
    nlohmann::json object;
    object["summary"] = std::move(summary);
    // The default, throwing handler will do: the strings in here are fixed keys and reasons that
    // went through PutName.
    console_.PrintRecord(object.dump());
  }

 private:
  Console& console_;
};

}  // namespace

std::unique_ptr<Printer> BatchJsonLines(Console& console) {
  return std::make_unique<BatchJsonLinesPrinter>(console);
}

}  // namespace romcarve

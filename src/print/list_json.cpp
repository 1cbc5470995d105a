// The list mode's document: one JSON object, its members streamed in place of their array.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/names.h"
#include "print/json_fields.h"
#include "print/printers.h"

namespace romcarve {

namespace {

constexpr std::string_view kNoMembers = "  \"members\": [],";

std::string Dumped(const nlohmann::json& json) {
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

class ListJsonPrinter final : public Printer {
 public:
  explicit ListJsonPrinter(Console& console) : console_(console) {}

  void Listed(const ListedSource& listed) override {
    nlohmann::json document;
    if (listed.name) {
      PutName(document["source"], "name", listed.name->shown);
      PutName(document["source"], "file", listed.name->typed);
    }
    if (listed.size >= 0) document["source"]["size"] = listed.size;
    document["images"] = nlohmann::json::array();
    for (std::size_t i = 0; i < listed.rows.size(); ++i) {
      document["images"].push_back(RowJson(i + 1, listed.rows[i]));
    }
    document["outcome"] = OutcomeJson(listed.outcome, listed.failure, listed.status);
    document["signature_hits"] = listed.outcome.signature_hits;
    if (listed.archive) {
      document["archive"] = NoteJson(*listed.archive);
      // Left empty here: the members are printed in its place as they come.
      document["members"] = nlohmann::json::array();
      document["exit_status"] = listed.archive_status;
    }
    const std::string text = Dumped(document);
    std::size_t begin = 0;
    bool members = false;
    while (begin <= text.size()) {
      const auto end_of_line = std::min(text.find('\n', begin), text.size());
      const std::string_view line = std::string_view(text).substr(begin, end_of_line - begin);
      if (listed.archive && line == kNoMembers) {
        members = true;
      } else if (members) {
        rest_.emplace_back(line);
      } else {
        console_.PrintRecord(line);
      }
      begin = end_of_line + 1;
    }
    if (listed.failure && !listed.failure->diagnostic.empty()) {
      console_.Diagnostic(Visible(listed.failure->diagnostic));
    }
  }

  // One member at a time, laid out as the whole document would be.
  void ListedMember(const SourceEntry& member) override {
    console_.PrintRecord(held_.empty() ? std::string("  \"members\": [") : held_ + ",");
    nlohmann::json object = EntryJson(member);
    if (member.size >= 0) object["size"] = member.size;
    held_ = PrintLinesButLast(Dumped(object), "    ");
  }

  void ListingEnded(const Tally&, int) override {
    if (held_.empty()) {
      console_.PrintRecord(kNoMembers);
    } else {
      console_.PrintRecord(held_);
      console_.PrintRecord("  ],");
    }
    for (const std::string& line : rest_) console_.PrintRecord(line);
  }

 private:
  // `text` line by line, each behind `indent`; returns its last line instead of printing it.
  std::string PrintLinesButLast(std::string_view text, std::string_view indent) {
    std::size_t begin = 0;
    for (;;) {
      const auto end_of_line = std::min(text.find('\n', begin), text.size());
      std::string line = std::string(indent) += text.substr(begin, end_of_line - begin);
      if (end_of_line == text.size()) return line;
      console_.PrintRecord(line);
      begin = end_of_line + 1;
    }
  }

  Console& console_;
  std::string held_;               // the last line of the member before, waiting for its comma
  std::vector<std::string> rest_;  // the document's lines behind its members
};

}  // namespace

std::unique_ptr<Printer> ListJson(Console& console) {
  return std::make_unique<ListJsonPrinter>(console);
}

}  // namespace romcarve

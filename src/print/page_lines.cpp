/*
 * Adapts the console and the entry JSON for a page that takes its output through a callback.
 */
#include "print/page_lines.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "print/json_fields.h"

namespace romcarve {

Console PageConsole(const PageLine& line) {
  ConsoleStyle style;
  style.terminal = true;
  style.colour = true;
  style.utf8 = true;
  // Both lambdas copy `line`, since the console outlives this call. The first argument tells the
  // streams apart: 1 for output, 2 for diagnostics.
  return Console([line](int colour, std::string_view text) { line(1, colour, text); },
                 [line](int colour, std::string_view text) { line(2, colour, text); }, style);
}

std::string PageEntryJson(const SourceEntry& entry) {
  nlohmann::json told = EntryJson(entry);
  if (entry.failure && entry.failure->error) {
    // OutcomeJson gives only the error's reason, so the subject is added here. If EntryJson wrote
    // no `outcome`, indexing creates it.
    PutName(told["outcome"], "subject", entry.failure->error->subject());
  }
  if (!entry.outcome.names_ran_out_at.empty()) {
    PutName(told, "names_ran_out_at", entry.outcome.names_ran_out_at);
  }
  return told.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace romcarve

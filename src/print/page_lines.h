#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "report/entry.h"

namespace romcarve {

// Where the page takes a line: 1 for standard output, 2 for standard error; the colour is a
// palette number, -1 for the default.
using PageLine = std::function<void(int stream, int colour, std::string_view text)>;

// The console of the page: every line a run prints, with its colour, as a terminal in colour
// shows it, and none of the terminal's escape sequences.
[[nodiscard]] Console PageConsole(const PageLine& line);

// How a single run on the page ended, as the batch's JSON Lines tell a source's end, for the
// page's own words: with the name an error is about (`subject` of its outcome) and the last
// numbered name when the names ran out (`names_ran_out_at`).
[[nodiscard]] std::string PageEntryJson(const SourceEntry& entry);

}  // namespace romcarve

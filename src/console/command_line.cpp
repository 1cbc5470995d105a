/*
 * Turns the program's arguments into a source and a target name, each kept upper-cased and as
 * typed. MakeCommandLine builds the joined text and SplitCommandLine cuts it in two.
 * SourceAndTarget keeps its first argument whole and sends only the later ones through the
 * joining. A line with no blank to split at, or an absent source, raises RunError.
 */
#include "console/command_line.h"

#include <algorithm>

#include "files/ascii_case.h"
#include "files/error.h"

namespace romcarve {

namespace {

FileName Slice(const CommandLine& line, std::size_t begin, std::size_t end) {
  return {line.text.substr(begin, end - begin), line.typed.substr(begin, end - begin)};
}

}  // namespace

CommandLine MakeCommandLine(std::span<const std::string> arguments) {
  std::string joined;
  std::size_t first_end = std::string::npos;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
    if (i == 0 && arguments.size() >= 2) first_end = joined.size();
  }
  // A line of blanks alone gives npos, which the minimum turns into the size, so that substr
  // yields an empty text instead of throwing.
  const std::size_t lead = std::min(joined.find_first_not_of(' '), joined.size());
  std::string typed = joined.substr(lead);
  // The explicit length 2 keeps the NUL in the set; a plain literal would end before it.
  typed = typed.substr(0, typed.find_first_of(std::string_view("\r\0", 2)));

  CommandLine line;
  // The first argument stays whole only when something of it survives the normalisation intact.
  if (first_end != std::string::npos && first_end > lead && first_end - lead < typed.size()) {
    // For "a b.exe" and "out" this is 7, the joining blank, so the target starts at 8.
    line.first_argument_end = first_end - lead;
  }
  line.text = UpperedAscii(typed);
  line.typed = std::move(typed);
  return line;
}

bool IsCreditsRequest(const CommandLine& line) { return LoweredAscii(line.text) == "/thanx"; }

SplitNames SplitCommandLine(const CommandLine& line) {
  const std::size_t blank =
      line.first_argument_end != std::string::npos ? line.first_argument_end : line.text.find(' ');
  if (blank == std::string::npos) {
    throw RunError(ErrorNumber::kNoSecondParameter, "", "missing <epromfile> parameter");
  }
  const std::size_t rest = blank + 1;
  const std::size_t last = line.text.find_last_not_of(' ');
  // When only blanks follow the source, end falls back to rest and the target is empty, without an
  // error.
  std::size_t end = (last == std::string::npos || last < rest) ? rest : last + 1;
  std::size_t begin = std::min(line.text.find_first_not_of(' ', rest), end);
  return {Slice(line, 0, blank), Slice(line, begin, end)};
}

SplitNames SourceAndTarget(std::span<const std::string> arguments,
                           std::string_view default_target) {
  if (arguments.empty() || arguments.front().empty()) {
    throw RunError(ErrorNumber::kNoSecondParameter, "", "missing <exefile> parameter");
  }
  const std::string& source = arguments.front();
  SplitNames names{{UpperedAscii(source), source},
                   {std::string(default_target), std::string(default_target)}};
  if (arguments.size() >= 2) {
    // The target as a single run takes it: joined by blanks and trimmed.
    const CommandLine rest = MakeCommandLine(arguments.subspan(1));
    // Arguments that are all blank give an empty target here, not the default.
    const std::size_t last = rest.text.find_last_not_of(' ');
    const std::size_t end = last == std::string::npos ? 0 : last + 1;
    names.target = Slice(rest, 0, end);
  }
  return names;
}

}  // namespace romcarve

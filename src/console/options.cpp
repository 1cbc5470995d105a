#include "console/options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace romcarve {

namespace {

enum class Word { kHelp, kVersion, kForce, kNoClobber, kList, kJson };

struct Spelling {
  std::string_view text;
  Word word;
};

constexpr std::array<Spelling, 8> kSpellings = {{
    {"--help", Word::kHelp},
    {"-h", Word::kHelp},
    {"--version", Word::kVersion},
    {"--force", Word::kForce},
    {"--no-clobber", Word::kNoClobber},
    {"-n", Word::kNoClobber},
    {"--list", Word::kList},
    {"--json", Word::kJson},
}};

struct Meaning {
  Word word;
  bool list_mode;  // there only in a build with the list mode
  std::string_view text;
};

// In the order --help lists them.
constexpr std::array<Meaning, 6> kMeanings = {{
    {Word::kHelp, false, "show this text"},
    {Word::kVersion, false, "show the version"},
    {Word::kForce, false, "replace an existing target even if it is a program"},
    {Word::kNoClobber, false, "never replace an existing target"},
    {Word::kList, true, "show what an extraction would write, and write nothing"},
    {Word::kJson, true, "with --list: the same as one JSON document"},
}};

const Spelling* Find(std::string_view argument) {
  for (const Spelling& spelling : kSpellings) {
    if (spelling.text == argument) return &spelling;
  }
  return nullptr;
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string> arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  bool force = false;
  bool no_clobber = false;
  bool operands_only = false;
  for (const std::string& argument : arguments) {
    const Spelling* const option = operands_only ? nullptr : Find(argument);
    if (operands_only) {
      options.operands.push_back(argument);
    } else if (argument == "--") {
      operands_only = true;
    } else if (option != nullptr) {
      switch (option->word) {
        case Word::kHelp:
          options.help = true;
          break;
        case Word::kVersion:
          options.version = true;
          break;
        case Word::kForce:
          force = true;
          break;
        case Word::kNoClobber:
          no_clobber = true;
          break;
        case Word::kList:
          options.list = true;
          break;
        case Word::kJson:
          options.json = true;
          break;
      }
    } else if (argument.size() > 1 && argument.front() == '-') {
      // A lone "-" is a name, as getopt takes it.
      if (parsed.problem.empty()) parsed.problem = "unknown option '" + argument + "'";
    } else {
      options.operands.push_back(argument);
    }
  }
  if (force) options.targets = TargetPolicy::kReplaceAny;
  if (no_clobber) options.targets = TargetPolicy::kKeepAll;
  if (!parsed.problem.empty()) return parsed;
  if (force && no_clobber) {
    parsed.problem = "--force and --no-clobber exclude each other";
  } else if (options.json && !options.list) {
    parsed.problem = "--json goes with --list";
  }
  return parsed;
}

std::vector<std::string> OptionLines(bool list_mode) {
  constexpr std::size_t kColumn = 20;
  std::vector<std::string> lines;
  for (const Meaning& meaning : kMeanings) {
    if (meaning.list_mode && !list_mode) continue;
    std::string line = "  ";
    for (const Spelling& spelling : kSpellings) {
      if (spelling.word != meaning.word) continue;
      if (line.size() > 2) line += ", ";
      line += spelling.text;
    }
    line.resize(std::max(line.size() + 1, kColumn), ' ');
    line += meaning.text;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace romcarve

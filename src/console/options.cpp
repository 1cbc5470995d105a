/*
 * Parses the command line into options, operands and at most one problem text, and lays out the
 * option lines of the help. ParseOptions walks the arguments once: Find matches a word against
 * kSpellings, Take records it in a Said, and what is no option becomes an operand. Conflict then
 * checks the combination, but only if no single word was at fault. OptionLines reads the same
 * spelling table, joined to kMeanings by Word, so parsing and help share one list of spellings.
 */
#include "console/options.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace romcarve {

namespace {

enum class Word { kHelp, kVersion, kForce, kNoClobber, kList, kJson, kBatch, kJobs, kMaxMember };

// Whether a word takes a value, and how it may be joined to the word in one argument.
enum class Value {
  kNone,
  kJoined,             // "-j4" as well as "-j 4"
  kJoinedAfterEquals,  // "--max-member=4G" as well as "--max-member 4G"
};

// One way to write an option. Several spellings may share a Word, as "--help" and "-h" do; Take
// sees only the Word, and the help lists them on one line in table order.
struct Spelling {
  std::string_view text;
  Word word;
  Value value = Value::kNone;
};

constexpr std::array<Spelling, 11> kSpellings = {{
    {"--help", Word::kHelp},
    {"-h", Word::kHelp},
    {"--version", Word::kVersion},
    {"--force", Word::kForce},
    {"--no-clobber", Word::kNoClobber},
    {"-n", Word::kNoClobber},
    {"--list", Word::kList},
    {"--json", Word::kJson},
    {"--batch", Word::kBatch},
    {"--max-member", Word::kMaxMember, Value::kJoinedAfterEquals},
    {"-j", Word::kJobs, Value::kJoined},
}};

struct Meaning {
  Word word;
  std::string_view text;
  std::string_view value = {};  // what follows the word
  std::string_view more = {};   // a second line of text
};

static_assert(kMostWorkers == 64, "--help tells the number of workers");

// In the order --help lists them.
constexpr std::array<Meaning, 9> kMeanings = {{
    {Word::kHelp, "show this text"},
    {Word::kVersion, "show the version"},
    {Word::kForce, "replace a target even if it is a program or an archive"},
    {Word::kNoClobber, "never replace an existing target"},
    {Word::kList, "show what an extraction would write, and write nothing"},
    {Word::kJson, "with --list FILE: one JSON document; else JSON Lines"},
    {Word::kBatch, "every file under each PATH; images go under OUTDIR", " OUTDIR PATH..."},
    {Word::kJobs, "workers of the batch or list, 1 to 64 (default: one a core)", " N"},
    {Word::kMaxMember, "skip archive members larger than this (default: 4G)", " SIZE",
     "and end an archive whose members pass 1000 times its size"},
}};

// The number of workers in `text`, 0 when it is none.
int JobsIn(std::string_view text) {
  int jobs = 0;
  // Two digits at most, so the sum cannot overflow; "08" is 8, while "008" is refused.
  if (text.empty() || text.size() > 2) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    jobs = jobs * 10 + (c - '0');
  }
  return jobs >= 1 && jobs <= kMostWorkers ? jobs : 0;
}

// Bytes, or a number with K, M, G or T for powers of 1024; nullopt when `text` is none of them.
std::optional<std::int64_t> SizeIn(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        break;
    }
  }
  // The letter goes before the digits are read, so "K" alone leaves an empty text and is refused.
  if (shift != 0) text.remove_suffix(1);
  // Eighteen digits stay below 2^63, so the loop cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + (c - '0');
  }
  // The limit is taken before shifting, so the result never passes 2^62. "4G" has shift 30: 4 is
  // within 2^32, and the result is 4294967296.
  if (size == 0 || size > (std::int64_t{1} << (62 - shift))) return std::nullopt;
  return size << shift;
}

// An option word met on the command line, with the value joined to it, if any.
struct Met {
  // Points into kSpellings, which outlives every call; `joined` views the argument and lasts only
  // as long as that does.
  const Spelling* spelling;
  std::optional<std::string_view> joined;
};

// Tries exact matches over the whole table first, so a bare "-j" comes back without a joined value
// and the caller looks to the next argument. Only then are prefixes tried, for words that take a
// value: "-j4" gives "4", and "--max-member4G" matches nothing, since that word needs its equals
// sign.
std::optional<Met> Find(std::string_view argument) {
  for (const Spelling& spelling : kSpellings) {
    if (spelling.text == argument) return Met{&spelling, std::nullopt};
  }
  for (const Spelling& spelling : kSpellings) {
    if (spelling.value == Value::kNone || !argument.starts_with(spelling.text)) continue;
    const std::string_view rest = argument.substr(spelling.text.size());
    if (spelling.value == Value::kJoined) return Met{&spelling, rest};
    // "--max-member=" gives an empty value, which still counts as joined: the next argument is not
    // taken in its place, and SizeIn refuses the empty text.
    if (rest.starts_with('=')) return Met{&spelling, rest.substr(1)};
  }
  return std::nullopt;
}

// What the command line has said so far.
struct Said {
  Options options;
  // These flags record that a word was given, which the options alone do not show: `targets` holds
  // one policy and could not tell that both --force and --no-clobber were there.
  bool force = false;
  bool no_clobber = false;
  bool jobs = false;
  bool max_member = false;
  std::string problem;  // the first one met

  void Problem(std::string text) {
    if (problem.empty()) problem = std::move(text);
  }
};

// Records one option. When a word is repeated the last value stands, but a problem stays once
// noted: "-j 99 -j 4" is still refused.
void Take(Said& said, Word word, std::string_view value) {
  Options& options = said.options;
  switch (word) {
    case Word::kHelp:
      options.help = true;
      break;
    case Word::kVersion:
      options.version = true;
      break;
    case Word::kForce:
      said.force = true;
      break;
    case Word::kNoClobber:
      said.no_clobber = true;
      break;
    case Word::kList:
      options.list = true;
      break;
    case Word::kJson:
      options.format = OutputFormat::kJson;
      break;
    case Word::kBatch:
      options.batch = true;
      break;
    case Word::kJobs:
      said.jobs = true;
      options.jobs = JobsIn(value);
      if (options.jobs == 0) {
        said.Problem("-j needs a number of workers from 1 to " + std::to_string(kMostWorkers));
      }
      break;
    case Word::kMaxMember:
      said.max_member = true;
      if (const auto size = SizeIn(value)) {
        options.max_member = *size;
      } else {
        said.Problem("--max-member needs a size: bytes, or a number with K, M, G or T");
      }
      break;
  }
}

// Why options each valid alone cannot run together; empty when they can.
std::string Conflict(const Said& said) {
  const Options& options = said.options;
  // The operands are OUTDIR and then the paths, hence two. --help and --version waive this test
  // alone; the others still apply beside them.
  if (options.batch && !options.help && !options.version && options.operands.size() < 2) {
    return "--batch needs OUTDIR and at least one PATH";
  }
  if (said.force && said.no_clobber) return "--force and --no-clobber exclude each other";
  if (options.format != OutputFormat::kText && !options.list && !options.batch)
    return "--json goes with --list or --batch";
  if (options.list && options.batch) return "--list and --batch exclude each other";
  if (said.jobs && !options.batch && !options.list) return "-j goes with --batch or --list";
  if (said.max_member && !options.batch && !options.list) {
    return "--max-member goes with --batch or --list";
  }
  return {};
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string> arguments) {
  Said said;
  bool operands_only = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Only the first "--" is dropped; after it everything is an operand, a second "--" included.
    if (!operands_only && argument == "--") {
      operands_only = true;
      continue;
    }
    if (const auto met = operands_only ? std::nullopt : Find(argument)) {
      std::string_view value;
      if (met->joined) {
        value = *met->joined;
      } else if (met->spelling->value != Value::kNone && i + 1 < arguments.size()) {
        // The next argument is taken whatever it looks like, so in "-j --list" the value is
        // "--list" and is refused as a number. With no argument left the value stays empty, which
        // JobsIn and SizeIn refuse as well.
        value = arguments[++i];
      }
      Take(said, met->spelling->word, value);
    } else if (!operands_only && argument.size() > 1 && argument.front() == '-') {
      // A lone "-" is a name, as getopt takes it.
      said.Problem("unknown option '" + argument + "'");
    } else {
      said.options.operands.push_back(argument);
    }
  }
  // Set after the loop, so the order of the words does not matter. Where both are given a problem
  // is always returned too.
  if (said.force) said.options.targets = TargetPolicy::kReplaceAny;
  if (said.no_clobber) said.options.targets = TargetPolicy::kKeepAll;
  // Conflict must read the options before the return moves them out. They are returned even when
  // there is a problem, so a caller has to look at the problem text.
  std::string problem = said.problem.empty() ? Conflict(said) : std::move(said.problem);
  return {std::move(said.options), std::move(problem)};
}

std::vector<std::string> OptionLines() {
  constexpr std::size_t kColumn = 20;
  std::vector<std::string> lines;
  for (const Meaning& meaning : kMeanings) {
    std::string line = "  ";
    for (const Spelling& spelling : kSpellings) {
      if (spelling.word != meaning.word) continue;
      // Past the two blanks of the indent, a spelling is already on the line.
      if (line.size() > 2) line += ", ";
      line += spelling.text;
      line += meaning.value;
    }
    // At least one blank separates the words from their text. "  --help, -h" is 12 long and is
    // padded to 20; the --batch line is 24 long, so its text starts at 25, past the column.
    line.resize(std::max(line.size() + 1, kColumn), ' ');
    line += meaning.text;
    lines.push_back(line);
    if (!meaning.more.empty()) lines.push_back(std::string(kColumn, ' ').append(meaning.more));
  }
  return lines;
}

}  // namespace romcarve

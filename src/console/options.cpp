#include "console/options.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace romcarve {

namespace {

enum class Word { kHelp, kVersion, kForce, kNoClobber, kList, kJson, kBatch, kJobs, kMaxMember };

struct Spelling {
  std::string_view text;
  Word word;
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
    {"--max-member", Word::kMaxMember},
    {"-j", Word::kJobs},
}};

struct Meaning {
  Word word;
  std::string_view text;
  std::string_view value = {};  // what follows the word
  std::string_view more = {};   // a second line of text
};

// In the order --help lists them.
constexpr std::array<Meaning, 9> kMeanings = {{
    {Word::kHelp, "show this text"},
    {Word::kVersion, "show the version"},
    {Word::kForce, "replace a target even if it is a program or an archive"},
    {Word::kNoClobber, "never replace an existing target"},
    {Word::kList, "show what an extraction would write, and write nothing"},
    {Word::kJson, "with --list: one JSON document; with --batch: JSON Lines"},
    {Word::kBatch, "every file under each PATH; images go under OUTDIR", " OUTDIR PATH..."},
    {Word::kJobs, "workers of the batch, 1 to 64 (default: one a core)", " N"},
    {Word::kMaxMember, "skip archive members larger than this (default: 4G)", " SIZE",
     "and end an archive whose members pass 1000 times its size"},
}};

// The number of workers in `text`, 0 when it is none.
int JobsIn(std::string_view text) {
  int jobs = 0;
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
  if (shift != 0) text.remove_suffix(1);
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + (c - '0');
  }
  if (size == 0 || size > (std::int64_t{1} << (62 - shift))) return std::nullopt;
  return size << shift;
}

const Spelling* Find(std::string_view argument) {
  // -jN as well as -j N, and --max-member=SIZE as well as --max-member SIZE.
  if (argument.size() > 2 && argument.starts_with("-j")) return &kSpellings[kSpellings.size() - 1];
  if (argument.starts_with("--max-member=")) return &kSpellings[kSpellings.size() - 2];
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
  bool jobs_given = false;
  bool max_member_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!operands_only && argument == "--") {
      operands_only = true;
      continue;
    }
    const Spelling* const option = operands_only ? nullptr : Find(argument);
    if (option != nullptr) {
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
          options.format = OutputFormat::kJson;
          break;
        case Word::kBatch:
          options.batch = true;
          break;
        case Word::kJobs: {
          jobs_given = true;
          std::string_view value;
          if (argument.size() > 2) {
            value = std::string_view(argument).substr(2);
          } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
          }
          options.jobs = JobsIn(value);
          if (options.jobs == 0 && parsed.problem.empty()) {
            parsed.problem =
                "-j needs a number of workers from 1 to " + std::to_string(kMostWorkers);
          }
          break;
        }
        case Word::kMaxMember: {
          max_member_given = true;
          std::string_view value;
          if (const auto equals = argument.find('='); equals != std::string::npos) {
            value = std::string_view(argument).substr(equals + 1);
          } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
          }
          const auto size = SizeIn(value);
          if (size) options.max_member = *size;
          if (!size && parsed.problem.empty()) {
            parsed.problem = "--max-member needs a size: bytes, or a number with K, M, G or T";
          }
          break;
        }
      }
    } else if (!operands_only && argument.size() > 1 && argument.front() == '-') {
      // A lone "-" is a name, as getopt takes it.
      if (parsed.problem.empty()) parsed.problem = "unknown option '" + argument + "'";
    } else {
      options.operands.push_back(argument);
    }
  }
  if (force) options.targets = TargetPolicy::kReplaceAny;
  if (no_clobber) options.targets = TargetPolicy::kKeepAll;
  if (!parsed.problem.empty()) return parsed;
  if (options.batch && !options.help && !options.version && options.operands.size() < 2) {
    parsed.problem = "--batch needs OUTDIR and at least one PATH";
  } else if (force && no_clobber) {
    parsed.problem = "--force and --no-clobber exclude each other";
  } else if (options.format != OutputFormat::kText && !options.list && !options.batch) {
    parsed.problem = "--json goes with --list or --batch";
  } else if (options.list && options.batch) {
    parsed.problem = "--list and --batch exclude each other";
  } else if (jobs_given && !options.batch) {
    parsed.problem = "-j goes with --batch";
  } else if (max_member_given && !options.batch && !options.list) {
    parsed.problem = "--max-member goes with --batch or --list";
  }
  return parsed;
}

std::vector<std::string> OptionLines() {
  constexpr std::size_t kColumn = 20;
  std::vector<std::string> lines;
  for (const Meaning& meaning : kMeanings) {
    std::string line = "  ";
    for (const Spelling& spelling : kSpellings) {
      if (spelling.word != meaning.word) continue;
      if (line.size() > 2) line += ", ";
      line += spelling.text;
      line += meaning.value;
    }
    line.resize(std::max(line.size() + 1, kColumn), ' ');
    line += meaning.text;
    lines.push_back(line);
    if (!meaning.more.empty()) lines.push_back(std::string(kColumn, ' ').append(meaning.more));
  }
  return lines;
}

}  // namespace romcarve

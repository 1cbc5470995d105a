#include "run/list_mode.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "console/command_line.h"
#include "files/target_file.h"
#include "run/listing.h"
#include "run/outcome.h"
#include "run/run.h"

namespace romcarve {

namespace {

// Checks each name as a real target would be checked, and keeps none of the bytes.
class CheckingSink final : public ImageSink {
 public:
  CheckingSink(Os& os, TargetPolicy policy) : os_(os), policy_(policy) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override {
    CheckTarget(os_, source, info.name.typed, policy_);
    return std::make_unique<Nowhere>();
  }

 private:
  class Nowhere final : public ImageOutput {
   public:
    void WriteNext(std::span<const std::uint8_t>) override {}
    void Commit() override {}
  };

  Os& os_;
  TargetPolicy policy_;
};

SplitNames ListNames(std::span<const std::string> arguments) {
  const CommandLine line = MakeCommandLine(arguments);
  // The list mode needs no target, but it does need its source.
  if (line.text.empty()) {
    throw RunError(ErrorNumber::kNoSecondParameter, "", "missing <exefile> parameter");
  }
  try {
    return SplitCommandLine(line);
  } catch (const RunError& error) {
    if (error.number() != ErrorNumber::kNoSecondParameter) throw;
    return {{line.text, line.typed}, {std::string(kDefaultTarget), std::string(kDefaultTarget)}};
  }
}

}  // namespace

namespace {

// What the search of the list mode found out, for either form.
struct Listing {
  std::optional<SplitNames> names;
  std::int64_t source_size = -1;
  Outcome outcome;
};

void PrintJson(Console& console, const Listing& list, const std::vector<Row>& rows,
               const std::optional<Failure>& failure, int status) {
  nlohmann::json document;
  if (list.names) {
    PutName(document["source"], "name", list.names->source.shown);
    PutName(document["source"], "file", list.names->source.typed);
  }
  if (list.source_size >= 0) document["source"]["size"] = list.source_size;
  document["images"] = nlohmann::json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    document["images"].push_back(RowJson(i + 1, rows[i], list.outcome));
  }
  document["outcome"] = OutcomeJson(list.outcome, failure, status);
  document["signature_hits"] = list.outcome.signature_hits;
  const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const auto end_of_line = std::min(text.find('\n', begin), text.size());
    console.PrintRecord(std::string_view(text).substr(begin, end_of_line - begin));
    begin = end_of_line + 1;
  }
  if (failure && !failure->diagnostic.empty()) console.Diagnostic(failure->diagnostic);
}

// Three lines an image, each within 80 columns for names of up to twelve characters; the last
// is a checksum line as sha256sum writes them, so that the files can be checked once written.
int PrintText(Console& console, const Listing& list, const std::vector<Row>& rows,
              const std::optional<Failure>& failure, int status) {
  if (list.names && list.source_size >= 0) {
    console.PrintRecord("Images in " + list.names->source.shown + " (" +
                        std::to_string(list.source_size) + " bytes):");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    console.PrintRecord("image " + std::to_string(i + 1) + ": " + KindText(row, list.outcome) +
                        ", " + std::to_string(row.size) + " bytes");
    console.PrintRecord("  start " + std::to_string(row.info.start) + " (" + Hex(row.info.start) +
                        "), offset " + Hex(row.info.start - 1));
    console.PrintRecord("  " + row.sha256 + "  " + row.info.name.typed);
  }
  // What a real run would have written up to its failure is listed above the report.
  if (failure && !failure->error) {
    console.PrintRecord("A real run stops at an internal guard (exit status 3).");
  }
  if (failure) return ReportFailure(console, *failure);
  console.PrintRecord(SummaryText(list.outcome));
  return status;
}

}  // namespace

void PrintListUsage(Console& console) {
  console.PrintLine("List mode: ROMCARVE --list [--json] <exefile> [<epromfile>]");
  console.PrintLine("shows what an extraction would write, with SHA-256, and writes nothing.");
  console.SetColor(palette::kLightGrey);
}

int RunList(const Options& options, Console& console, Os& os) {
  QuietReporter quiet;
  CheckingSink checking(os, options.targets);
  RowSink listing(checking);
  Listing list;
  const std::optional<Failure> failure = CatchFailure([&] {
    list.names = ListNames(options.operands);
    {
      SourceFile probe(os, list.names->source.typed);
      list.source_size = probe.FileLength();
    }
    list.outcome = Extract(quiet, os, *list.names, listing);
  });
  int status = failure ? ExitStatus(*failure) : ExitStatus(list.outcome);
  if (!failure) PrintHints(console, list.outcome);
  if (options.json) {
    PrintJson(console, list, listing.rows(), failure, status);
  } else {
    status = PrintText(console, list, listing.rows(), failure, status);
  }
  // The listing is the product of this mode: one that did not reach its reader is a failure.
  if (const int error = console.OutputError(); error != 0) {
    const RunError lost = ErrorFromErrno(error, "standard output");
    const RunError reported(lost.number() == ErrorNumber::kDiskFull ? ErrorNumber::kDiskFull
                                                                    : ErrorNumber::kDeviceError,
                            lost.subject(), lost.reason());
    console.Diagnostic("romcarve: error " + std::to_string(static_cast<int>(reported.number())) +
                       ": " + reported.subject() + ": " + reported.reason());
    return static_cast<int>(reported.number());
  }
  return status;
}

}  // namespace romcarve

#include "run/list_mode.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "console/command_line.h"
#include "files/target_file.h"
#include "hash/sha256.h"
#include "run/outcome.h"
#include "run/run.h"

namespace romcarve {

namespace {

constexpr std::string_view kAssumedTarget = "FIRMWARE.BIN";

struct Row {
  ImageInfo info;
  std::int64_t size = 0;
  std::string sha256;
};

// Records what an extraction would write, checking each name as a real target would be checked.
class ListingSink final : public ImageSink {
 public:
  ListingSink(Os& os, TargetPolicy policy) : os_(os), policy_(policy) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override {
    CheckTarget(os_, source, info.name.typed, policy_);
    return std::make_unique<Digest>(*this, info);
  }

  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

 private:
  class Digest final : public ImageOutput {
   public:
    Digest(ListingSink& owner, const ImageInfo& info) : owner_(owner), info_(info) {}
    void WriteNext(std::span<const std::uint8_t> buffer) override {
      sha_.Update(buffer);
      size_ += static_cast<std::int64_t>(buffer.size());
    }
    void Commit() override { owner_.rows_.push_back({info_, size_, sha_.HexDigest()}); }

   private:
    ListingSink& owner_;
    ImageInfo info_;
    Sha256 sha_;
    std::int64_t size_ = 0;
  };

  Os& os_;
  TargetPolicy policy_;
  std::vector<Row> rows_;
};

std::string Hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string_view SignatureText(int form) {
  switch (form) {
    case 1:
      return "LITEONIT";
    case 2:
      return "PORATION";
    default:
      return "OTIS";
  }
}

// Only a chain's row is written before its report, and nothing can fail between the two.
ChainReport ChainOf(const Outcome& outcome) { return outcome.chain.value_or(ChainReport{}); }

std::string KindText(const Row& row, const Outcome& outcome) {
  switch (row.info.kind) {
    case ImageKind::kGeneric:
      return "generic, form " + std::to_string(row.info.variant) + " " +
             std::string(SignatureText(row.info.variant));
    case ImageKind::kSpecific:
      return "specific type " + std::to_string(row.info.variant);
    case ImageKind::kBenqChain:
      return "BENQ-style, " + std::to_string(ChainOf(outcome).groups) + " groups, " +
             (ChainOf(outcome).credible ? "credible" : "not credible");
  }
  return {};
}

std::string Plural(std::int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// One line of at most 80 columns.
std::string SummaryText(const Outcome& outcome) {
  const std::string status = " (exit status " + std::to_string(ExitStatus(outcome)) + ").";
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return "A real run writes the generic image and ends with Done OK." + status;
    case RunEnd::kBenqChain:
      return "A real run writes a BENQ-style image of " + std::to_string(ChainOf(outcome).size) +
             " B" + (ChainOf(outcome).credible ? "" : ", not credible") + status;
    case RunEnd::kTooManyPieces:
      return "A real run writes " + Plural(outcome.pieces_saved, "piece") +
             ", then runs out of numbered names" + status;
    case RunEnd::kOutcomeReport:
      if (outcome.pieces_saved > 0) {
        return "A real run writes " + Plural(outcome.pieces_saved, "piece") + status;
      }
      return "A real run writes nothing: no image found, " +
             Plural(outcome.signature_hits, "signature hit") + status;
  }
  return {};
}

std::string_view EndName(RunEnd end) {
  switch (end) {
    case RunEnd::kGenericImage:
      return "generic-image";
    case RunEnd::kOutcomeReport:
      return "summary";
    case RunEnd::kTooManyPieces:
      return "too-many-pieces";
    case RunEnd::kBenqChain:
      return "benq-chain";
  }
  return {};
}

// JSON strings must be UTF-8; a name that is not is also given as its bytes.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name) {
  const nlohmann::json text = name;
  try {
    (void)text.dump();  // refuses bytes that are not UTF-8
    object[key] = text;
  } catch (const nlohmann::json::type_error&) {
    object[key] =
        nlohmann::json::parse(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::vector<int> bytes;
    for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
    object[key + "_bytes"] = bytes;
  }
}

nlohmann::json RowJson(std::size_t number, const Row& row, const Outcome& outcome) {
  nlohmann::json image;
  image["number"] = number;
  switch (row.info.kind) {
    case ImageKind::kGeneric:
      image["kind"] = "generic";
      image["form"] = row.info.variant;
      image["signature"] = SignatureText(row.info.variant);
      break;
    case ImageKind::kSpecific:
      image["kind"] = "specific";
      image["row"] = row.info.variant;
      break;
    case ImageKind::kBenqChain:
      image["kind"] = "benq-chain";
      image["groups"] = ChainOf(outcome).groups;
      image["reported_size"] = ChainOf(outcome).size;
      image["credible"] = ChainOf(outcome).credible;
      break;
  }
  image["start"] = row.info.start;
  image["start_hex"] = Hex(row.info.start);
  image["offset"] = row.info.start - 1;
  image["offset_hex"] = Hex(row.info.start - 1);
  image["size"] = row.size;
  PutName(image, "name", row.info.name.shown);
  PutName(image, "file", row.info.name.typed);
  image["sha256"] = row.sha256;
  return image;
}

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
    return {{line.text, line.typed}, {std::string(kAssumedTarget), std::string(kAssumedTarget)}};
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
  nlohmann::json& end = document["outcome"];
  end["exit_status"] = status;
  if (failure && failure->error) {
    end["end"] = "error";
    end["error"] = static_cast<int>(failure->error->number());
    end["text"] = failure->error->reason();
  } else if (failure) {
    end["end"] = "internal-error";
  } else {
    end["end"] = EndName(list.outcome.end);
    end["text"] = SummaryText(list.outcome);
  }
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
  ListingSink listing(os, options.targets);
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

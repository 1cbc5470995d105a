#include "run/listing.h"

#include <cstdio>

#include "generic/generic_search.h"

namespace romcarve {

class HashingSink::Digest final : public ImageOutput {
 public:
  explicit Digest(std::unique_ptr<ImageOutput> next) : next_(std::move(next)) {}
  void WriteNext(std::span<const std::uint8_t> buffer) override {
    next_->WriteNext(buffer);
    sha_.Update(buffer);
  }
  void Commit() override {
    next_->Commit();
    digest_ = sha_.HexDigest();
  }
  [[nodiscard]] std::string Sha256() const override { return digest_; }

 private:
  std::unique_ptr<ImageOutput> next_;
  romcarve::Sha256 sha_;
  std::string digest_;
};

std::unique_ptr<ImageOutput> HashingSink::Create(const SourceFile& source, const ImageInfo& info) {
  return std::make_unique<Digest>(next_.Create(source, info));
}

namespace {

std::string Plural(std::int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

}  // namespace

std::string Hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string KindText(const CommittedImage& row) {
  switch (row.info.kind) {
    case ImageKind::kGeneric:
      return "generic, form " + std::to_string(row.info.form_or_row) + " " +
             std::string(SignatureName(row.info.form_or_row));
    case ImageKind::kSpecific:
      return "specific type " + std::to_string(row.info.form_or_row);
    case ImageKind::kBenqChain:
      return "BENQ-style, " + std::to_string(row.chain.groups) + " groups, " +
             (row.chain.credible ? "credible" : "not credible");
  }
  return {};
}

std::string SummaryText(const Outcome& outcome) {
  const std::string status = " (exit status " + std::to_string(ExitStatus(outcome)) + ").";
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return "A real run writes the generic image and ends with Done OK." + status;
    case RunEnd::kBenqChain:
      return "A real run writes a BENQ-style image of " +
             std::to_string(outcome.chain.value_or(ChainReport{}).size) + " B" +
             (outcome.chain.value_or(ChainReport{}).credible ? "" : ", not credible") + status;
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

nlohmann::json RowJson(std::size_t number, const CommittedImage& row) {
  nlohmann::json image;
  image["number"] = number;
  switch (row.info.kind) {
    case ImageKind::kGeneric:
      image["kind"] = "generic";
      image["form"] = row.info.form_or_row;
      image["signature"] = SignatureName(row.info.form_or_row);
      break;
    case ImageKind::kSpecific:
      image["kind"] = "specific";
      image["row"] = row.info.form_or_row;
      break;
    case ImageKind::kBenqChain:
      image["kind"] = "benq-chain";
      image["groups"] = row.chain.groups;
      image["reported_size"] = row.chain.size;
      image["credible"] = row.chain.credible;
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

nlohmann::json OutcomeJson(const Outcome& outcome, const std::optional<Failure>& failure,
                           int status) {
  nlohmann::json end;
  end["exit_status"] = status;
  if (failure && failure->error) {
    end["end"] = "error";
    end["error"] = static_cast<int>(failure->error->number());
    end["text"] = failure->error->reason();
  } else if (failure) {
    end["end"] = "internal-error";
  } else {
    end["end"] = EndName(outcome.end);
    end["text"] = SummaryText(outcome);
  }
  return end;
}

}  // namespace romcarve

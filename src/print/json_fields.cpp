/*
 * Builds the JSON objects that describe a source, its images, its archive and how its run ended.
 * EntryJson puts a whole entry together from RowJson, OutcomeJson and NoteJson, which can also be
 * called on their own. Names go through PutName, because file names need not be valid UTF-8.
 * Several keys are present only when there is something to tell, so their absence carries meaning.
 */
#include "print/json_fields.h"

#include <vector>

#include "files/names.h"
#include "print/words.h"
#include "report/exit_status.h"
#include "report/signatures.h"

namespace romcarve {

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
  // Reached only by a value outside the enumerators above; the result is then empty.
  return {};
}

void PutName(nlohmann::json& object, const std::string& key, const std::string& name) {
  const nlohmann::json text = name;
  if (IsUtf8(name, false)) {
    object[key] = text;
    return;
  }
  // Dumping with `replace` and parsing the result back stores a valid string, so a later dump with
  // the throwing handler still works. The name "a" plus byte 0xE9 becomes "a" plus U+FFFD, with
  // [97, 233] under key_bytes.
  object[key] =
      nlohmann::json::parse(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::vector<int> bytes;
  // Where char is signed, byte 0xE9 would come out as -23 without this cast.
  for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
  object[key + "_bytes"] = bytes;
}

nlohmann::json RowJson(std::size_t number, const CommittedImage& row) {
  nlohmann::json image;
  image["number"] = number;
  // `form_or_row` means a form for a generic image and a table row for a specific one, so `kind`
  // decides which keys follow.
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
  // `start` counts from 1 and `offset` from 0: a start of 16385 is offset 16384.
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
  // A failure without an error number is an internal guard; it gets neither `text` nor `error`.
  // Any failure hides the outcome's own end.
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

nlohmann::json NoteJson(const ArchiveNote& note) {
  nlohmann::json json;
  json["format"] = note.format;
  // An archive that was not opened has no member count, so the object ends here.
  if (note.not_opened) {
    json["not_opened"] = "deeper than " + std::to_string(kMostArchiveLevels) + " archive levels";
    return json;
  }
  json["members"] = note.members;
  if (note.damaged > 0) json["damaged"] = note.damaged;
  if (note.cut_short) json["cut_short"] = true;
  if (!note.stopped.empty()) PutName(json, "stopped", note.stopped);
  if (note.stopped_at_damage) json["not_searched_after"] = true;
  return json;
}

nlohmann::json EntryJson(const SourceEntry& entry) {
  nlohmann::json object;
  PutName(object, "path", entry.shown);
  // The first case that fits wins: skipped, interrupted, damaged, then a finished run. Only the
  // last has `outcome` and `signature_hits`.
  if (!entry.skipped.empty()) {
    object["skipped"] = entry.skipped;
  } else if (entry.interrupted) {
    object["interrupted"] = true;
  } else if (!entry.damaged.empty()) {
    PutName(object, "damaged", entry.damaged);
  } else {
    object["outcome"] = OutcomeJson(entry.outcome, entry.failure, StatusOf(entry));
    object["signature_hits"] = entry.outcome.signature_hits;
  }
  if (entry.archive) object["archive"] = NoteJson(*entry.archive);
  // Set even when there are no rows, so that readers find an empty array. Numbers count from 1,
  // array positions from 0.
  object["images"] = nlohmann::json::array();
  for (std::size_t r = 0; r < entry.rows.size(); ++r) {
    object["images"].push_back(RowJson(r + 1, entry.rows[r]));
  }
  return object;
}

}  // namespace romcarve

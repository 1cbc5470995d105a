#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "report/entry.h"

namespace romcarve {

// The fields the list mode's document and the batch's JSON Lines share.

[[nodiscard]] std::string_view EndName(RunEnd end);
// JSON strings must be UTF-8; a name that is not is also given as its bytes, under key_bytes.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name);
[[nodiscard]] nlohmann::json RowJson(std::size_t number, const CommittedImage& row);
// How the run ended: `end`, `exit_status`, and `text` or `error`.
[[nodiscard]] nlohmann::json OutcomeJson(const Outcome& outcome,
                                         const std::optional<Failure>& failure, int status);
[[nodiscard]] nlohmann::json NoteJson(const ArchiveNote& note);
// An entry as the batch's JSON Lines and the list mode's members give it: path, how it ended,
// its archive, its images.
[[nodiscard]] nlohmann::json EntryJson(const SourceEntry& entry);

}  // namespace romcarve

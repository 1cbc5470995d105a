#include "run/entry_spool.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/deep_search.h"

// A missing value as null, so that the field lists below hold the optional ones too.
template <typename T>
struct nlohmann::adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& value) { j = value ? json(*value) : json(); }
  static void from_json(const json& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.get<T>();
    }
  }
};

namespace romcarve {

// An entry as bytes: CBOR of the fields below, one list each type, read back as written.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FileName, shown, typed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ImageInfo, kind, form_or_row, start, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ChainReport, groups, size, credible)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CommittedImage, info, size, sha256, chain)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ArchiveNote, format, members, stopped, not_opened, cut_short,
                                   compressed_file, damaged, stopped_at_damage)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Outcome, end, signature_hits, pieces_saved, names_ran_out_at,
                                   chain)

void to_json(nlohmann::json& json, const Failure& f) {
  json = {{"diagnostic", f.diagnostic}, {"shared", f.shared}, {"error", nullptr}};
  if (f.error) json["error"] = {f.error->number(), f.error->subject(), f.error->reason()};
}

void from_json(const nlohmann::json& json, Failure& f) {
  json.at("diagnostic").get_to(f.diagnostic);
  json.at("shared").get_to(f.shared);
  const nlohmann::json& error = json.at("error");
  f.error.reset();
  if (!error.is_null()) {
    f.error.emplace(error.at(0).get<ErrorNumber>(), error.at(1).get<std::string>(),
                    error.at(2).get<std::string>());
  }
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SourceEntry, path, shown, origin, images, level, size, skipped,
                                   unsearched, damaged, interrupted, outcome, failure, rows,
                                   archive)

// Written out in pieces of this size at least.
constexpr std::size_t kHeldAtMost = std::size_t{1} << 20;

void EntrySpool::Put(std::span<const std::uint8_t> bytes) {
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  // After a failure no further write is tried, and the tail just grows.
  if (held_.size() < kHeldAtMost || failure_) return;
  try {
    // Made at the first write-out, so a spool that stays small needs no file.
    if (!file_) file_.emplace(os_);
    file_->Write(held_, written_);
    // Counted and cleared only after the write has returned: when it raises, the bytes are still
    // in held_ and end() stays right.
    written_ += static_cast<std::int64_t>(held_.size());
    held_.clear();
  } catch (const RunError& error) {
    failure_ = error;
  }
}

void EntrySpool::Get(std::span<std::uint8_t> into, std::int64_t offset) const {
  // A range may straddle file and tail: with written_ at 1048600, 30 bytes from 1048590 take 10
  // from the file and 20 from the start of held_.
  if (offset < written_) {
    const auto from_file = static_cast<std::size_t>(
        std::min<std::int64_t>(written_ - offset, static_cast<std::int64_t>(into.size())));
    file_->Read(into.first(from_file), offset);
    into = into.subspan(from_file);
    offset += static_cast<std::int64_t>(from_file);
  }
  const auto at = static_cast<std::size_t>(offset - written_);
  // The min keeps the subtraction from wrapping when the offset lies past the end.
  if (into.size() > held_.size() - std::min(at, held_.size())) {
    throw std::runtime_error("a spooled entry ends early");
  }
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
}

void EntrySpool::Append(const SourceEntry& entry) {
  const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(nlohmann::json(entry));
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::uint8_t prefix[sizeof length];
  std::memcpy(prefix, &length, sizeof length);
  Put(prefix);
  Put(bytes);
}

// Records hold no offsets, so they are copied as raw blocks without decoding; a block may end
// inside a record, which the next one completes.
void EntrySpool::Append(const EntrySpool& other) {
  std::vector<std::uint8_t> block(kHeldAtMost);
  for (std::int64_t at = 0; at < other.end();) {
    const auto size = static_cast<std::size_t>(
        std::min<std::int64_t>(other.end() - at, static_cast<std::int64_t>(block.size())));
    other.Get({block.data(), size}, at);
    Put({block.data(), size});
    at += static_cast<std::int64_t>(size);
  }
}

std::int64_t EntrySpool::Read(std::int64_t offset, SourceEntry& entry) const {
  std::int64_t length = 0;
  Get({reinterpret_cast<std::uint8_t*>(&length), sizeof length}, offset);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  Get(bytes, offset + static_cast<std::int64_t>(sizeof length));
  try {
    entry = nlohmann::json::from_cbor(bytes).get<SourceEntry>();
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("a spooled entry cannot be read back");
  }
  return offset + static_cast<std::int64_t>(sizeof length) + length;
}

}  // namespace romcarve

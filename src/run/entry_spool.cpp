#include "run/entry_spool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/deep_search.h"

namespace romcarve {

namespace {

// An entry as bytes: each number in 8 bytes, each string as its length and its bytes, in the
// order the two functions below agree on.
class Writer {
 public:
  void Number(std::int64_t value) {
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.insert(out.end(), bytes, bytes + sizeof value);
  }
  void Text(const std::string& text) {
    Number(static_cast<std::int64_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }

  std::vector<std::uint8_t> out;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::int64_t Number() {
    std::int64_t value = 0;
    std::memcpy(&value, Take(sizeof value), sizeof value);
    return value;
  }
  int Small() { return static_cast<int>(Number()); }
  bool Flag() { return Number() != 0; }
  std::string Text() {
    const auto size = static_cast<std::size_t>(Number());
    const auto* begin = Take(size);
    return {reinterpret_cast<const char*>(begin), size};
  }

 private:
  const std::uint8_t* Take(std::size_t size) {
    if (size > bytes_.size() - at_) throw std::runtime_error("a spooled entry ends early");
    const std::uint8_t* begin = bytes_.data() + at_;
    at_ += size;
    return begin;
  }

  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

void Write(Writer& w, const SourceEntry& e) {
  w.Text(e.path);
  w.Text(e.shown);
  w.Text(e.images);
  w.Number(e.level);
  w.Number(e.size);
  w.Text(e.skipped);
  w.Number(e.unsearched ? 1 : 0);
  w.Text(e.damaged);
  w.Number(e.interrupted ? 1 : 0);
  const Outcome& o = e.outcome;
  w.Number(static_cast<int>(o.end));
  w.Number(o.signature_hits);
  w.Number(o.pieces_saved);
  w.Number(o.chain ? 1 : 0);
  if (o.chain) {
    w.Number(o.chain->groups);
    w.Number(o.chain->size);
    w.Number(o.chain->credible ? 1 : 0);
  }
  w.Text(o.names_ran_out_at);
  w.Number(e.failure ? 1 : 0);
  if (e.failure) {
    w.Number(e.failure->error ? 1 : 0);
    if (e.failure->error) {
      w.Number(static_cast<int>(e.failure->error->number()));
      w.Text(e.failure->error->subject());
      w.Text(e.failure->error->reason());
    }
    w.Text(e.failure->diagnostic);
    w.Number(e.failure->shared ? 1 : 0);
  }
  w.Number(static_cast<std::int64_t>(e.rows.size()));
  for (const CommittedImage& row : e.rows) {
    w.Number(static_cast<int>(row.info.kind));
    w.Number(row.info.form_or_row);
    w.Number(row.info.start);
    w.Text(row.info.name.shown);
    w.Text(row.info.name.typed);
    w.Number(row.size);
    w.Text(row.sha256);
    w.Number(row.chain.groups);
    w.Number(row.chain.size);
    w.Number(row.chain.credible ? 1 : 0);
  }
  w.Number(e.archive ? 1 : 0);
  if (e.archive) {
    w.Text(e.archive->format);
    w.Number(e.archive->compressed_file ? 1 : 0);
    w.Number(e.archive->members);
    w.Text(e.archive->stopped);
    w.Number(e.archive->not_opened ? 1 : 0);
    w.Number(e.archive->cut_short ? 1 : 0);
    w.Number(e.archive->damaged);
    w.Number(e.archive->stopped_at_damage ? 1 : 0);
  }
}

void Read(Reader& r, SourceEntry& e) {
  e = SourceEntry{};
  e.path = r.Text();
  e.shown = r.Text();
  e.images = r.Text();
  e.level = r.Small();
  e.size = r.Number();
  e.skipped = r.Text();
  e.unsearched = r.Flag();
  e.damaged = r.Text();
  e.interrupted = r.Flag();
  Outcome& o = e.outcome;
  o.end = static_cast<RunEnd>(r.Small());
  o.signature_hits = r.Number();
  o.pieces_saved = r.Number();
  if (r.Flag()) {
    o.chain.emplace();
    o.chain->groups = r.Number();
    o.chain->size = r.Number();
    o.chain->credible = r.Flag();
  }
  o.names_ran_out_at = r.Text();
  if (r.Flag()) {
    e.failure.emplace();
    if (r.Flag()) {
      const auto number = static_cast<ErrorNumber>(r.Small());
      std::string subject = r.Text();
      e.failure->error.emplace(number, std::move(subject), r.Text());
    }
    e.failure->diagnostic = r.Text();
    e.failure->shared = r.Flag();
  }
  e.rows.resize(static_cast<std::size_t>(r.Number()));
  for (CommittedImage& row : e.rows) {
    row.info.kind = static_cast<ImageKind>(r.Small());
    row.info.form_or_row = r.Small();
    row.info.start = r.Number();
    row.info.name.shown = r.Text();
    row.info.name.typed = r.Text();
    row.size = r.Number();
    row.sha256 = r.Text();
    row.chain.groups = r.Number();
    row.chain.size = r.Number();
    row.chain.credible = r.Flag();
  }
  if (r.Flag()) {
    e.archive.emplace();
    e.archive->format = r.Text();
    e.archive->compressed_file = r.Flag();
    e.archive->members = r.Number();
    e.archive->stopped = r.Text();
    e.archive->not_opened = r.Flag();
    e.archive->cut_short = r.Flag();
    e.archive->damaged = r.Number();
    e.archive->stopped_at_damage = r.Flag();
  }
}

}  // namespace

// Written out in pieces of this size at least.
constexpr std::size_t kHeldAtMost = std::size_t{1} << 20;

void EntrySpool::Put(std::span<const std::uint8_t> bytes) {
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  if (held_.size() < kHeldAtMost || failure_) return;
  try {
    if (!file_) file_.emplace(os_);
    file_->Write(held_, written_);
    written_ += static_cast<std::int64_t>(held_.size());
    held_.clear();
  } catch (const RunError& error) {
    failure_ = error;
  }
}

void EntrySpool::Get(std::span<std::uint8_t> into, std::int64_t offset) const {
  if (offset < written_) {
    const auto from_file = static_cast<std::size_t>(
        std::min<std::int64_t>(written_ - offset, static_cast<std::int64_t>(into.size())));
    file_->Read(into.first(from_file), offset);
    into = into.subspan(from_file);
    offset += static_cast<std::int64_t>(from_file);
  }
  const auto at = static_cast<std::size_t>(offset - written_);
  if (into.size() > held_.size() - std::min(at, held_.size())) {
    throw std::runtime_error("a spooled entry ends early");
  }
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
}

void EntrySpool::Append(const SourceEntry& entry) {
  Writer writer;
  writer.Number(0);  // the length, once known
  Write(writer, entry);
  const auto length = static_cast<std::int64_t>(writer.out.size() - sizeof(std::int64_t));
  std::memcpy(writer.out.data(), &length, sizeof length);
  Put(writer.out);
}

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
  Reader reader(bytes);
  romcarve::Read(reader, entry);
  return offset + static_cast<std::int64_t>(sizeof length) + length;
}

}  // namespace romcarve

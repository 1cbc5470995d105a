#include "scan/read_ahead.h"

#include "files/interrupt.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

namespace romcarve {

namespace {

// Aligned to a huge page, the ring can be mapped in one fault instead of hundreds.
constexpr std::size_t kAlignment = std::size_t{2} << 20;

static_assert(ReadAhead::kPiece % kMapAlignment == 0);

thread_local std::atomic<std::int64_t>* meter = nullptr;

}  // namespace

ReadAheadMeter::ReadAheadMeter(std::atomic<std::int64_t>& reached) noexcept { meter = &reached; }

ReadAheadMeter::~ReadAheadMeter() { meter = nullptr; }

void ReadAhead::AlignedFree::operator()(std::uint8_t* bytes) const noexcept {
  ::operator delete[](bytes, std::align_val_t{kAlignment});
}

ReadAhead::ReadAhead(SourceFile& source, std::size_t keep) : source_(source), keep_(keep) {
  source_.HoldBytes(this);
}

ReadAhead::~ReadAhead() { source_.HoldBytes(nullptr); }

bool ReadAhead::ReadNext() {
  StopIfInterrupted();  // a batch stops between the pieces of a long source too
  if (complete_ || failure_) return false;
  const std::int64_t length = source_.FileLength();
  if (end_ >= length) {
    complete_ = true;
    return false;
  }
  const bool taken = mode_ == Mode::kRing ? ReadBlock(length) : TakePiece(length);
  if (meter != nullptr && end_ > meter->load(std::memory_order_relaxed)) {
    meter->store(end_, std::memory_order_relaxed);
  }
  return taken;
}

bool ReadAhead::TakePiece(std::int64_t length) {
  const auto want =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(kPiece), length - end_));
  Piece piece;
  piece.offset = end_;
  if (mode_ == Mode::kMapped) {
    if (auto mapped = source_.Map(end_, want)) {
      piece.data = mapped->data();
      piece.size = want;
      piece.mapped.emplace(std::move(*mapped));
      pieces_mapped_ = true;
    } else if (end_ == 0) {
      // A host or file system that maps nothing: the file is read as it always could be.
      mode_ = Mode::kRing;
      return ReadBlock(length);
    } else {
      mode_ = Mode::kPieces;
    }
  }
  if (!piece.mapped) {
    piece.read.reset(new std::uint8_t[want]);  // filled by the read
    const std::int64_t done = source_.ReadUpTo(end_, {piece.read.get(), want}, failure_);
    if (!failure_ && done < static_cast<std::int64_t>(want)) complete_ = true;  // it shrank
    if (done <= 0) return false;
    piece.data = piece.read.get();
    piece.size = static_cast<std::size_t>(done);
  }
  // What was kept before this piece is kept; what lies before that goes.
  from_ = std::max(from_, end_ - static_cast<std::int64_t>(keep_));
  end_ += static_cast<std::int64_t>(piece.size);
  if (end_ >= length) complete_ = true;
  pieces_.push_back(std::move(piece));
  while (pieces_.front().offset + static_cast<std::int64_t>(pieces_.front().size) <= from_) {
    pieces_.pop_front();
  }
  Piece& oldest = pieces_.front();
  if (oldest.mapped) oldest.mapped->ReleaseFront(static_cast<std::size_t>(from_ - oldest.offset));
  pieces_mapped_ = std::any_of(pieces_.begin(), pieces_.end(),
                               [](const Piece& held) { return held.mapped.has_value(); });
  return true;
}

bool ReadAhead::ReadBlock(std::int64_t length) {
  if (!ring_) {
    // Room for what must be kept and the block being read; no more than the file needs.
    const auto block = static_cast<std::int64_t>(kBlock);
    const std::size_t blocks_kept = (keep_ + kBlock - 1) / kBlock + 1;
    const std::int64_t file_blocks = (length + block - 1) / block;
    // At most blocks_kept, so the narrowing is exact.
    const auto blocks =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(blocks_kept), file_blocks));
    capacity_ = std::max<std::size_t>(blocks, 1) * kBlock;
    ring_.reset(
        static_cast<std::uint8_t*>(::operator new[](capacity_, std::align_val_t{kAlignment})));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::madvise(ring_.get(), capacity_, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
#endif
  }
  const std::int64_t want = std::min(static_cast<std::int64_t>(kBlock), length - end_);
  // The block overwrites the oldest bytes held; blocks are aligned, so it never wraps.
  from_ = std::max(from_, end_ + want - static_cast<std::int64_t>(capacity_));
  const std::int64_t done =
      source_.ReadUpTo(end_, {ring_.get() + Slot(end_), static_cast<std::size_t>(want)}, failure_);
  if (!failure_ && done < want) complete_ = true;  // the file has become shorter
  end_ += done;
  if (end_ >= length) complete_ = true;
  return done > 0;
}

std::span<const std::uint8_t> ReadAhead::BytesAt(std::int64_t position) const {
  const std::int64_t offset = position - 1;
  if (offset < from_ || offset >= end_) return {};
  if (mode_ == Mode::kRing) {
    const std::size_t at = Slot(offset);
    const auto held = static_cast<std::size_t>(end_ - offset);
    return {ring_.get() + at, std::min(held, capacity_ - at)};
  }
  for (auto piece = pieces_.rbegin(); piece != pieces_.rend(); ++piece) {
    if (offset < piece->offset) continue;
    const auto at = static_cast<std::size_t>(offset - piece->offset);
    return {piece->data + at, piece->size - at};
  }
  return {};
}

std::optional<std::size_t> ReadAhead::CopyIfHeld(std::int64_t position,
                                                 std::span<std::uint8_t> buffer) const {
  const std::int64_t offset = position - 1;
  if (lost_) std::rethrow_exception(source_.Changed());
  if (position < 1 || offset < from_) return std::nullopt;
  if (offset + static_cast<std::int64_t>(buffer.size()) > end_ && !complete_) return std::nullopt;
  if (mode_ == Mode::kMapped && !pieces_.empty()) {
    // Most reads are a few bytes inside the newest piece.
    const Piece& newest = pieces_.back();
    if (offset >= newest.offset && offset + static_cast<std::int64_t>(buffer.size()) <=
                                       newest.offset + static_cast<std::int64_t>(newest.size)) {
      if (!CopyMapped(buffer.data(), newest.data + (offset - newest.offset), buffer.size())) {
        std::rethrow_exception(source_.Changed());
      }
      return buffer.size();
    }
  }
  std::size_t copied = 0;
  while (copied < buffer.size()) {
    const auto bytes = BytesAt(position + static_cast<std::int64_t>(copied));
    if (bytes.empty()) break;
    const std::size_t n = std::min(bytes.size(), buffer.size() - copied);
    if (!pieces_mapped_) {
      std::memcpy(buffer.data() + copied, bytes.data(), n);
    } else if (!CopyMapped(buffer.data() + copied, bytes.data(), n)) {
      std::rethrow_exception(source_.Changed());
    }
    copied += n;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), std::uint8_t{0});
  return copied;
}

bool ReadAhead::CopyWordsIfHeld(std::span<const std::int64_t> positions,
                                std::span<std::uint32_t> words) const {
  constexpr std::size_t kMost = 8;
  constexpr auto kWord = static_cast<std::int64_t>(sizeof(std::uint32_t));
  if (lost_) std::rethrow_exception(source_.Changed());
  if (mode_ != Mode::kMapped || positions.size() > kMost) {
    return HeldBytes::CopyWordsIfHeld(positions, words);
  }
  // Where each word lies; all are asked for before any is read, so that their fetches from
  // memory overlap.
  const std::uint8_t* at[kMost] = {};
  const std::uint8_t* low = nullptr;
  const std::uint8_t* high = nullptr;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::int64_t offset = positions[i] - 1;
    const auto bytes =
        offset < end_ - kWord + 1 ? BytesAt(positions[i]) : std::span<const std::uint8_t>{};
    // Behind the end, or across two pieces: the bytes one by one.
    if (bytes.size() < sizeof(std::uint32_t)) return HeldBytes::CopyWordsIfHeld(positions, words);
    at[i] = bytes.data();
    __builtin_prefetch(at[i]);
    low = low == nullptr ? at[i] : std::min(low, at[i]);
    high = std::max(high, at[i] + sizeof(std::uint32_t));
  }
  if (positions.empty()) return true;
  auto read = [&] {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      std::memcpy(&words[i], at[i], sizeof(std::uint32_t));
    }
  };
  // Only those words are read, so any page lost under the touch is one of theirs.
  if (!TouchMapped(low, static_cast<std::size_t>(high - low), read)) {
    std::rethrow_exception(source_.Changed());
  }
  return true;
}

}  // namespace romcarve

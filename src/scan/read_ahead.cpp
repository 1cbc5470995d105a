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

}  // namespace

// The last ring of this thread, kept for its next source: a fresh one would cost its pages
// zeroed again, and a thread of the batch searches many sources.
struct ReadAhead::Spare {
  std::unique_ptr<std::uint8_t[], AlignedFree> ring;
  std::size_t size = 0;
};

ReadAhead::Spare* ReadAhead::ThreadSpare() {
#ifdef _WIN32
  // mingw's threads run thread_local destructors after their storage is gone: there a ring is
  // kept only while its source is searched.
  return nullptr;
#else
  thread_local Spare spare;
  return &spare;
#endif
}

void ReadAhead::AlignedFree::operator()(std::uint8_t* bytes) const noexcept {
  ::operator delete[](bytes, std::align_val_t{kAlignment});
}

ReadAhead::ReadAhead(SourceFile& source, std::size_t keep) : source_(source) {
  // Room for what must be kept and the block being read; no more than the file needs.
  const auto block = static_cast<std::int64_t>(kBlock);
  const std::size_t blocks_kept = (keep + kBlock - 1) / kBlock + 1;
  const std::int64_t file_blocks = (source.FileLength() + block - 1) / block;
  // At most blocks_kept, so the narrowing is exact.
  const auto blocks =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(blocks_kept), file_blocks));
  capacity_ = std::max<std::size_t>(blocks, 1) * kBlock;
  Spare* const spare = ThreadSpare();
  if (spare != nullptr && spare->ring && spare->size >= capacity_) {
    ring_ = std::move(spare->ring);
    size_ = spare->size;
  } else {
    ring_.reset(
        static_cast<std::uint8_t*>(::operator new[](capacity_, std::align_val_t{kAlignment})));
    size_ = capacity_;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::madvise(ring_.get(), size_, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
#endif
  }
  source_.HoldBytes(this);
}

ReadAhead::~ReadAhead() {
  source_.HoldBytes(nullptr);
  Spare* const spare = ThreadSpare();
  if (spare != nullptr && (!spare->ring || spare->size < size_)) {
    spare->ring = std::move(ring_);
    spare->size = size_;
  }
}

bool ReadAhead::ReadNext() {
  StopIfInterrupted();
  if (complete_ || failure_) return false;
  const std::int64_t length = source_.FileLength();
  const std::int64_t want = std::min(static_cast<std::int64_t>(kBlock), length - end_);
  if (want <= 0) {
    complete_ = true;
    return false;
  }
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
  const std::size_t at = Slot(offset);
  const auto held = static_cast<std::size_t>(end_ - offset);
  return {ring_.get() + at, std::min(held, capacity_ - at)};
}

std::optional<std::size_t> ReadAhead::CopyIfHeld(std::int64_t position,
                                                 std::span<std::uint8_t> buffer) const {
  const std::int64_t offset = position - 1;
  if (position < 1 || offset < from_) return std::nullopt;
  if (offset + static_cast<std::int64_t>(buffer.size()) > end_ && !complete_) return std::nullopt;
  std::size_t copied = 0;
  while (copied < buffer.size()) {
    const auto bytes = BytesAt(position + static_cast<std::int64_t>(copied));
    if (bytes.empty()) break;
    const std::size_t n = std::min(bytes.size(), buffer.size() - copied);
    std::memcpy(buffer.data() + copied, bytes.data(), n);
    copied += n;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), std::uint8_t{0});
  return copied;
}

}  // namespace romcarve

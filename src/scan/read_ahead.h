#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "files/mapped_bytes.h"
#include "files/source_file.h"

namespace romcarve {

// While it lives, every ReadAhead of the calling thread raises `reached` to the end of what it
// has taken, so that another thread can show how far a long search has come.
class ReadAheadMeter {
 public:
  explicit ReadAheadMeter(std::atomic<std::int64_t>& reached) noexcept;
  ReadAheadMeter(const ReadAheadMeter&) = delete;
  ReadAheadMeter& operator=(const ReadAheadMeter&) = delete;
  ~ReadAheadMeter();
};

// The source from its first byte on, in large steps, keeping the last bytes it took. Where the
// host maps the file, it is taken in mapped pieces and searched where it lies; the pages left
// behind are unmapped, so memory stays flat. Otherwise it is read at aligned offsets (the kernel
// copies misaligned buffers several times slower) into a ring. While it lives, the source's own
// reads are served from it where it holds their bytes, so the small reads a search makes near its
// windows cost no system call.
class ReadAhead final : public HeldBytes {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 17;
  static constexpr std::size_t kPiece = SourceFile::kMappedPiece;
  // The most one ReadNext() takes.
  static constexpr std::size_t kLargestStep = kPiece;

  // Keeps at least the last `keep` bytes taken before each ReadNext().
  ReadAhead(SourceFile& source, std::size_t keep);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() override;

  // Takes the next piece or block. False when nothing more comes: the end of the file, or a
  // failed read, which Failure() then holds instead of raising it.
  bool ReadNext();
  // How many bytes from the first on have been taken.
  [[nodiscard]] std::int64_t End() const noexcept { return end_; }
  // Set once the end of the file is reached: all behind End() is 0x00.
  [[nodiscard]] bool Complete() const noexcept { return complete_; }
  [[nodiscard]] const std::exception_ptr& Failure() const noexcept { return failure_; }
  // The bytes from `position` on that lie in one stretch; empty when it does not hold the byte at
  // `position`. Stays valid until the next ReadNext().
  [[nodiscard]] std::span<const std::uint8_t> BytesAt(std::int64_t position) const;
  // Runs `touch`, which reads only bytes that BytesAt() gave from `bytes.data()` on. False when
  // the file lost some of them while they were mapped (they read as zeros): Failure() then says
  // that the source changed.
  template <typename Reader>
  bool Touch(std::span<const std::uint8_t> bytes, Reader& touch) {
    if (!pieces_mapped_) {
      touch();
      return true;
    }
    if (TouchMapped(bytes.data(), bytes.size(), touch)) return true;
    failure_ = source_.Changed();
    lost_ = true;
    return false;
  }

  std::optional<std::size_t> CopyIfHeld(std::int64_t position,
                                        std::span<std::uint8_t> buffer) const override;
  bool CopyWordsIfHeld(std::span<const std::int64_t> positions,
                       std::span<std::uint32_t> words) const override;

 private:
  enum class Mode {
    kMapped,  // pieces mapped
    kPieces,  // pieces read, once the host refused to map one after the first
    kRing,    // blocks read into the ring: the host maps nothing
  };
  struct Piece {
    std::int64_t offset = 0;
    std::size_t size = 0;
    const std::uint8_t* data = nullptr;
    std::optional<MappedBytes> mapped;
    std::unique_ptr<std::uint8_t[]> read;
  };
  struct AlignedFree {
    void operator()(std::uint8_t* bytes) const noexcept;
  };

  bool TakePiece(std::int64_t length);
  bool ReadBlock(std::int64_t length);
  [[nodiscard]] std::size_t Slot(std::int64_t offset) const noexcept {
    return static_cast<std::size_t>(offset % static_cast<std::int64_t>(capacity_));
  }

  SourceFile& source_;
  std::size_t keep_;
  Mode mode_ = Mode::kMapped;
  bool pieces_mapped_ = false;  // some piece held is mapped
  // Pieces in file order, without gaps, holding offsets from_ to end_ - 1.
  std::deque<Piece> pieces_;
  // Ring mode: file offset x sits at Slot(x); the ring holds offsets from_ to end_ - 1.
  std::unique_ptr<std::uint8_t[], AlignedFree> ring_;
  std::size_t capacity_ = 0;
  std::int64_t from_ = 0;
  std::int64_t end_ = 0;
  bool complete_ = false;
  bool lost_ = false;  // the file lost mapped bytes: what is held is no longer what it holds
  std::exception_ptr failure_;
};

}  // namespace romcarve

#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "files/source_file.h"

namespace romcarve {

// The source read from its first byte on in large reads at aligned offsets (the kernel copies
// misaligned buffers several times slower), into a ring that keeps the last bytes read. While it
// lives, the source's own reads are served from it where it holds their bytes, so the small reads
// a search makes near its windows cost no system call.
class ReadAhead final : public HeldBytes {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 17;

  // Keeps at least the last `keep` bytes read.
  ReadAhead(SourceFile& source, std::size_t keep);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() override;

  // Reads the next block. False when nothing more comes: the end of the file, or a failed read,
  // which Failure() then holds instead of raising it.
  bool ReadNext();
  // How many bytes from the first on have been read.
  [[nodiscard]] std::int64_t End() const noexcept { return end_; }
  // Set once the end of the file is reached: all behind End() is 0x00.
  [[nodiscard]] bool Complete() const noexcept { return complete_; }
  [[nodiscard]] const std::exception_ptr& Failure() const noexcept { return failure_; }
  // The bytes from `position` on that lie in one stretch of the ring; empty when it does not
  // hold the byte at `position`. Stays valid until the next ReadNext().
  [[nodiscard]] std::span<const std::uint8_t> BytesAt(std::int64_t position) const;

  std::optional<std::size_t> CopyIfHeld(std::int64_t position,
                                        std::span<std::uint8_t> buffer) const override;

 private:
  [[nodiscard]] std::size_t Slot(std::int64_t offset) const noexcept {
    return static_cast<std::size_t>(offset % static_cast<std::int64_t>(capacity_));
  }

  struct AlignedFree {
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  struct Spare;
  static Spare* ThreadSpare();

  SourceFile& source_;
  // File offset x sits at Slot(x); the ring holds offsets from_ to end_ - 1.
  std::unique_ptr<std::uint8_t[], AlignedFree> ring_;
  std::size_t capacity_ = 0;  // in use of the ring's size_ bytes
  std::size_t size_ = 0;
  std::int64_t from_ = 0;
  std::int64_t end_ = 0;
  bool complete_ = false;
  std::exception_ptr failure_;
};

}  // namespace romcarve

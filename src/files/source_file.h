#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "files/mapped_bytes.h"
#include "files/names.h"
#include "files/os.h"

namespace romcarve {

// Bytes of the source that a reader above the file layer holds in memory already.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  virtual ~HeldBytes() = default;
  // When every byte of `buffer` from `position` on is held (or lies behind the end of the file):
  // copies them, 0x00 behind the end, and returns how many came from the file. Raises when the
  // file lost them while they were held (SourceFile::Changed).
  [[nodiscard]] virtual std::optional<std::size_t> CopyIfHeld(
      std::int64_t position, std::span<std::uint8_t> buffer) const = 0;
  // What CopyIfHeld gives for four bytes at each of `positions`, all at once; false when any of
  // them is not held.
  [[nodiscard]] virtual bool CopyWordsIfHeld(std::span<const std::int64_t> positions,
                                             std::span<std::uint32_t> words) const;
};

// The updater being searched, open read-only for the whole run. Positions count from 1; a read
// never fails at the end of the file: whatever lies behind the end comes back as 0x00. Reads are
// served from the bytes a HeldBytes holds, when one is set and holds them.
class SourceFile {
 public:
  // Finds the file as typed, or by a lookup that ignores letter case, and opens it, once the name
  // passes CheckName for its origin.
  SourceFile(Os& os, std::string typed_name, NameOrigin origin = NameOrigin::kTyped);
  // Takes over `fd`, a file already open for reading that may have no name at all; `shown_name`
  // is what errors call it. Closes `fd` when it cannot serve as a source.
  SourceFile(Os& os, int fd, std::string shown_name);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  [[nodiscard]] std::int64_t FileLength() const noexcept { return length_; }
  // Takes the file to end after `length` bytes (at most its length when opened) until it is
  // clipped again: FileLength() says so, and reads behind come back as they do behind the end.
  void ClipTo(std::int64_t length) noexcept {
    length_ = std::clamp<std::int64_t>(length, 0, opened_length_);
  }

  // Fills all of `buffer` from `position` on and leaves LastPosition() at the last byte read.
  void ReadAt(std::int64_t position, std::span<std::uint8_t> buffer);
  void ReadNext(std::span<std::uint8_t> buffer);
  void SeekTo(std::int64_t position);
  // The 1-based position of the last byte transferred: the next sequential read starts behind it.
  [[nodiscard]] std::int64_t LastPosition() const noexcept { return last_position_; }
  // Fills `buffer` as ReadAt does but leaves LastPosition() alone.
  void Peek(std::int64_t position, std::span<std::uint8_t> buffer);

  // Reads as much of `buffer` as the file holds from offset `offset` (0-based) on, without
  // raising: a failed read leaves what it would raise in `failure`. Returns how many arrived.
  std::int64_t ReadUpTo(std::int64_t offset, std::span<std::uint8_t> buffer,
                        std::exception_ptr& failure);
  // Sets (or with nullptr drops) the bytes reads are served from first.
  void HoldBytes(const HeldBytes* held) noexcept { held_ = held; }
  // What ReadAt would read, when the HeldBytes holds it; moves no position.
  [[nodiscard]] std::optional<std::size_t> CopyIfHeld(std::int64_t position,
                                                      std::span<std::uint8_t> buffer) const;
  [[nodiscard]] bool CopyWordsIfHeld(std::span<const std::int64_t> positions,
                                     std::span<std::uint32_t> words) const;

  // The pieces a source is mapped in: a 32-bit address space holds the few that are mapped at
  // once, whatever the size of the file.
  static constexpr std::size_t kMappedPiece = std::size_t{2} << 20;
  // `size` bytes from offset `offset` (0-based, a multiple of kMapAlignment) on, mapped for
  // reading; nullopt when the host cannot map them, which leaves the reads to serve instead.
  [[nodiscard]] std::optional<MappedBytes> Map(std::int64_t offset, std::size_t size);
  // What a read raises when the file has lost bytes it had while they were mapped.
  [[nodiscard]] std::exception_ptr Changed() const;
  // Whether the file is shorter now than when it was opened.
  [[nodiscard]] bool Shrank();

  [[nodiscard]] const FileIdentity& identity() const noexcept { return identity_; }

 private:
  Os& os_;
  std::string typed_name_;
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::int64_t opened_length_ = 0;
  std::int64_t last_position_ = 0;
  FileIdentity identity_;

  const HeldBytes* held_ = nullptr;

  // Checks the open fd_ and takes its length and identity; closes it when it is unusable.
  void Adopt();

  // Reads all of `buffer` from file offset `offset` on; returns how many bytes the file held,
  // the rest is 0x00.
  std::size_t Fill(std::int64_t offset, std::span<std::uint8_t> buffer);
};

}  // namespace romcarve

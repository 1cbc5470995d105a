#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "files/os.h"

namespace romcarve {

// The updater being searched, open read-only for the whole run. Positions count from 1; a read
// never fails at the end of the file: whatever lies behind the end comes back as 0x00.
//
// The searches read the whole source from its first byte through a read-ahead buffer, in large
// reads at aligned offsets (the kernel copies misaligned buffers several times slower). ReadAt
// serves whatever that buffer still holds without a system call, so the small reads a search
// makes near its windows cost no more than the windows themselves.
class SourceFile {
 public:
  // Finds the file as typed, or by a lookup that ignores letter case, and opens it.
  SourceFile(Os& os, std::string typed_name);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  [[nodiscard]] std::int64_t FileLength() const noexcept { return length_; }

  // Fills all of `buffer` from `position` on and leaves LastPosition() at the last byte read.
  void ReadAt(std::int64_t position, std::span<std::uint8_t> buffer);
  void ReadNext(std::span<std::uint8_t> buffer);
  void SeekTo(std::int64_t position);
  // The 1-based position of the last byte transferred: the next sequential read starts behind it.
  [[nodiscard]] std::int64_t LastPosition() const noexcept { return position_count_; }
  // Fills `buffer` as ReadAt does but leaves LastPosition() alone.
  void Peek(std::int64_t position, std::span<std::uint8_t> buffer);

  static constexpr std::size_t kReadAheadBlock = std::size_t{1} << 17;
  // Starts reading ahead from the first byte, with a buffer that keeps at least the last `keep`
  // bytes read. Any earlier read-ahead is dropped.
  void StartReadAhead(std::size_t keep);
  // Reads the next block. False when nothing more comes: the end of the file, or a failed read,
  // which ReadAheadFailure() then holds instead of raising it.
  bool ReadAhead();
  // How many bytes from the first on have been read ahead.
  [[nodiscard]] std::int64_t ReadAheadEnd() const noexcept { return ahead_end_; }
  // Set once reading ahead has reached the end of the file: all behind ReadAheadEnd() is 0x00.
  [[nodiscard]] bool ReadAheadComplete() const noexcept { return ahead_complete_; }
  [[nodiscard]] const std::exception_ptr& ReadAheadFailure() const noexcept {
    return ahead_failure_;
  }
  // The bytes from `position` on that lie in one stretch of the buffer; empty when it does not
  // hold the byte at `position`. Stays valid until the next ReadAhead().
  [[nodiscard]] std::span<const std::uint8_t> ReadAheadBytes(std::int64_t position) const;
  // Copies what ReadAt would read into `buffer` when the buffer holds all of it; false otherwise.
  // Moves no position.
  [[nodiscard]] bool CopyReadAhead(std::int64_t position, std::span<std::uint8_t> buffer) const;

  [[nodiscard]] const std::string& typed_name() const noexcept { return typed_name_; }
  [[nodiscard]] const FileIdentity& identity() const noexcept { return identity_; }

 private:
  Os& os_;
  std::string typed_name_;
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::int64_t position_count_ = 0;
  FileIdentity identity_;

  // Reads all of `buffer` from file offset `offset` on; returns how many bytes the file held,
  // the rest is 0x00.
  std::size_t Fill(std::int64_t offset, std::span<std::uint8_t> buffer);
  // Reads up to `want` bytes at `offset` into the read-ahead buffer, without raising: the errno
  // of a failed read goes to `error`. Returns how many arrived.
  std::int64_t FetchAhead(std::int64_t offset, std::int64_t want, int& error) noexcept;

  struct AlignedFree {
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  // A ring: file offset x sits at x % ahead_capacity_. It holds offsets ahead_from_ to
  // ahead_end_ - 1.
  std::unique_ptr<std::uint8_t[], AlignedFree> ahead_;
  std::size_t ahead_capacity_ = 0;
  std::int64_t ahead_from_ = 0;
  std::int64_t ahead_end_ = 0;
  bool ahead_complete_ = false;
  std::exception_ptr ahead_failure_;
};

}  // namespace romcarve

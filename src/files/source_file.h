#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "files/os.h"

namespace romcarve {

// The updater being searched, open read-only for the whole run. Positions count from 1; a read
// never fails at the end of the file: whatever lies behind the end comes back as 0x00.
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

  [[nodiscard]] const std::string& typed_name() const noexcept { return typed_name_; }
  // Two names of one file share these, whatever links or spellings lead to it.
  [[nodiscard]] dev_t device() const noexcept { return device_; }
  [[nodiscard]] ino_t inode() const noexcept { return inode_; }

 private:
  Os& os_;
  std::string typed_name_;
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::int64_t position_count_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "files/error.h"
#include "files/os.h"
#include "files/scratch.h"

namespace romcarve {

struct SourceEntry;

// Finished entries one after another, held in memory up to a MiB and written out from there
// into a file of the temporary directory, so that no record of an archive's member stays in
// memory, however many members it has.
class EntrySpool {
 public:
  explicit EntrySpool(Os& os) : os_(os) {}

  void Append(const SourceEntry& entry);
  // Appends every entry `other` holds, in its order.
  void Append(const EntrySpool& other);
  // Where the entries end: the first begins at 0.
  [[nodiscard]] std::int64_t end() const noexcept {
    return written_ + static_cast<std::int64_t>(held_.size());
  }
  // The entry that begins at `offset` into `entry`; returns where the next one begins. Raises a
  // SharedError when the file cannot be read.
  std::int64_t Read(std::int64_t offset, SourceEntry& entry) const;
  // Why the file could not be made or written, once that happened; everything since is held
  // in memory.
  [[nodiscard]] const std::optional<RunError>& failure() const noexcept { return failure_; }

 private:
  void Put(std::span<const std::uint8_t> bytes);
  void Get(std::span<std::uint8_t> into, std::int64_t offset) const;

  Os& os_;
  std::optional<ScratchFile> file_;
  std::int64_t written_ = 0;  // bytes in the file, which the held ones follow
  std::vector<std::uint8_t> held_;
  std::optional<RunError> failure_;
};

}  // namespace romcarve

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "files/os.h"

namespace romcarve {

// A file of the temporary directory that no name leads to, so that nothing else can reach it
// and it is gone once closed, however the run ends. Whatever fails here fails for every file
// after it too: it raises a SharedError that names the directory, not the file it is for.
class ScratchFile {
 public:
  explicit ScratchFile(Os& os);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  void Write(std::span<const std::uint8_t> bytes, std::int64_t offset);
  // The holes of a sparse member, as zeros.
  void WriteZeros(std::int64_t from, std::int64_t to);
  // All of `buffer` from `offset` on, which must have been written.
  void Read(std::span<std::uint8_t> buffer, std::int64_t offset) const;

  // Hands the descriptor over; the file is the caller's to close.
  int Release() noexcept;

 private:
  [[noreturn]] void Raise(int error) const;

  Os& os_;
  std::string directory_;
  int fd_;
};

}  // namespace romcarve

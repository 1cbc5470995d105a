#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "files/os.h"

namespace romcarve {

// Bytes of a file mapped read-only into memory; unmapped as it goes.
class MappedBytes {
 public:
  MappedBytes(Os& os, const void* data, std::size_t size) noexcept;
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes();

  // All the bytes mapped, those released by ReleaseFront included: only the rest may be read.
  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t released() const noexcept { return released_; }
  // Unmaps the bytes before `offset`, rounded down to a multiple of kMapAlignment, so that what
  // has been read stops counting as resident memory.
  void ReleaseFront(std::size_t offset) noexcept;

 private:
  void Unmap() noexcept;

  Os* os_;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t released_ = 0;
};

// A file that becomes shorter while it is mapped makes the host raise SIGBUS at a touch of a page
// behind its new end. TouchMapped runs `touch(context)`, which may read mapped bytes of [from,
// from + size); a page the file lost reads as zeros instead, and it returns false. Each thread
// has its own guard, so threads may touch mappings at once; any other SIGBUS takes its course as
// before.
[[nodiscard]] bool TouchMapped(const void* from, std::size_t size, void (*touch)(void*),
                               void* context);

template <typename Reader>
[[nodiscard]] bool TouchMapped(const void* from, std::size_t size, Reader& touch) {
  return TouchMapped(
      from, size, [](void* context) { (*static_cast<Reader*>(context))(); }, &touch);
}

// Copies mapped bytes; false when the file lost them (see TouchMapped).
[[nodiscard]] bool CopyMapped(void* to, const void* from, std::size_t size);

}  // namespace romcarve

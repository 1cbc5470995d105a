/*
 * Owns one mapping and gives it back in two steps: ReleaseFront unmaps whole blocks from the
 * front, and Unmap, run by the destructor and by move assignment, takes the rest. released_ is the
 * border between them, so no byte is unmapped twice. A move leaves its source null and zero, which
 * Unmap passes over.
 */
#include "files/mapped_bytes.h"

#include <cstring>
#include <utility>

namespace romcarve {

MappedBytes::MappedBytes(Os& os, const void* data, std::size_t size) noexcept
    : os_(&os), data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : os_(other.os_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    Unmap();
    os_ = other.os_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

MappedBytes::~MappedBytes() { Unmap(); }

void MappedBytes::ReleaseFront(std::size_t offset) noexcept {
  // With blocks of 4096, offset 10000 would give 8192.
  const std::size_t to = std::min(offset, size_) / kMapAlignment * kMapAlignment;
  if (to <= released_) return;
  // A refusal leaves the pages mapped: they cost memory, not correctness.
  (void)os_->Unmap(data_ + released_, to - released_);
  released_ = to;
}

void MappedBytes::Unmap() noexcept {
  if (data_ != nullptr && released_ < size_) {
    (void)os_->Unmap(data_ + released_, size_ - released_);
  }
  data_ = nullptr;
  size_ = 0;
  released_ = 0;
}

}  // namespace romcarve

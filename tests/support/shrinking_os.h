// The real host, but a file is cut short right after the n-th mapping of it: what another
// program truncating the source between the mapping and the touch of its pages does.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "support/forwarding_os.h"

namespace romcarve::test {

class ShrinkingOs final : public ForwardingOs {
 public:
  ShrinkingOs(std::string path, int nth, std::int64_t length)
      : path_(std::move(path)), nth_(nth), length_(length) {}

  const void* MapRead(int fd, std::int64_t offset, std::size_t size) override {
    const void* address = ForwardingOs::MapRead(fd, offset, size);
    if (address != nullptr && ++maps_ == nth_) {
      shrunk_ = ::truncate(path_.c_str(), static_cast<off_t>(length_)) == 0;
    }
    return address;
  }

  [[nodiscard]] bool shrunk() const noexcept { return shrunk_; }

 private:
  std::string path_;
  int nth_;
  std::int64_t length_;
  int maps_ = 0;
  bool shrunk_ = false;
};

}  // namespace romcarve::test

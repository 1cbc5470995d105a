#include <cstring>

#include "files/mapped_bytes.h"

namespace romcarve {

// Windows maps nothing here (its Os keeps the default MapRead), and refuses to shorten a file
// that is mapped: there is no fault to guard against.
bool TouchMapped(const void* /*from*/, std::size_t /*size*/, void (*touch)(void*), void* context) {
  touch(context);
  return true;
}

bool CopyMapped(void* to, const void* from, std::size_t size) {
  std::memcpy(to, from, size);
  return true;
}

}  // namespace romcarve

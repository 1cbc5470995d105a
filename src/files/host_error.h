#pragma once

#include <string>

#include "files/error.h"

namespace romcarve {

// A host error that no errno value stands for (a drive that is not there, a write fault, a file
// another program holds) travels through errno as HostErrno(code), above every errno value, so
// that the file layer's own tests of errno (ENOENT, EEXIST) keep working.
inline constexpr int kHostErrnoBase = 0x20000000;

[[nodiscard]] constexpr int HostErrno(unsigned long code) {
  return kHostErrnoBase + static_cast<int>(code & 0xFFFFFFFul);
}
[[nodiscard]] constexpr bool IsHostErrno(int error) { return error >= kHostErrnoBase; }
[[nodiscard]] constexpr unsigned long HostCode(int error) {
  return static_cast<unsigned long>(error - kHostErrnoBase);
}

// The error number of such an error, with the host's own words for it.
[[nodiscard]] RunError ErrorFromHost(int error, std::string subject);

}  // namespace romcarve

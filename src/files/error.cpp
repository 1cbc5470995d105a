#include "files/error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include "files/host_error.h"
#endif

namespace romcarve {

RunError::RunError(ErrorNumber number, std::string subject, std::string reason, int system_error)
    : number_(number),
      subject_(std::move(subject)),
      reason_(std::move(reason)),
      system_error_(system_error) {}

namespace {

// Several causes share a number, so the reason text is what tells them apart. A value not listed,
// such as EIO or ELOOP, counts as a device error.
ErrorNumber NumberForErrno(int error) {
  switch (error) {
    case ENOENT:
      return ErrorNumber::kFileNotFound;
    case ENOTDIR:
      return ErrorNumber::kPathNotFound;
    case EISDIR:
    case EACCES:
    case EPERM:
      return ErrorNumber::kAccessDenied;
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where the two names have the same value, a second case label for it would not compile, hence
    // the condition around this one.
    case EWOULDBLOCK:
#endif
      return ErrorNumber::kHeldOrProtected;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return ErrorNumber::kDiskFull;
    case EMFILE:
    case ENFILE:
      return ErrorNumber::kCannotCreate;
    case ENAMETOOLONG:
      return ErrorNumber::kBadName;
    case ENXIO:
    case ENODEV:
      return ErrorNumber::kNotReady;
    default:
      return ErrorNumber::kDeviceError;
  }
}

// The page's C library words a few reasons its own way; it gives them as the native program on
// Linux does, so that both print the same lines.
const char* Reason(int error) {
#ifdef __EMSCRIPTEN__
  switch (error) {
    case ENAMETOOLONG:
      return "File name too long";
    case EIO:
      return "Input/output error";
    case EBUSY:
      return "Device or resource busy";
    default:
      break;
  }
#endif
  return std::strerror(error);
}

}  // namespace

RunError ErrorFromErrno(int error, std::string subject) {
#ifdef _WIN32
  if (IsHostErrno(error)) return ErrorFromHost(error, std::move(subject));
#endif
  return {NumberForErrno(error), std::move(subject), Reason(error), error};
}

}  // namespace romcarve

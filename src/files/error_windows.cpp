/*
 * Gives Windows error codes the same treatment errno values get elsewhere: an error number for the
 * exit status and a one-line reason. ErrorFromHost unpacks the code from the errno value that
 * carried it, then uses it twice, once to choose the number and once to fetch the system's
 * message.
 */
#include <windows.h>

#include <array>
#include <string>
#include <utility>

#include "files/host_error.h"
#include "files/utf16_windows.h"

namespace romcarve {

namespace {

// Newer than the headers of some toolchains.
constexpr unsigned long kElevationRequired = 740;
constexpr unsigned long kDiskQuotaExceeded = 1295;

// Many codes fold into one number, and one that is not listed ends as kDeviceError, so a new code
// needs a case only when it should be reported as something else.
ErrorNumber NumberForWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return ErrorNumber::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return ErrorNumber::kPathNotFound;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
      return ErrorNumber::kNoSuchDrive;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case kElevationRequired:
    case ERROR_CANT_ACCESS_FILE:
      return ErrorNumber::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_DRIVE_LOCKED:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING:
      return ErrorNumber::kHeldOrProtected;
    case ERROR_NOT_READY:
    case ERROR_WRONG_DISK:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED:
    case ERROR_DEVICE_NOT_CONNECTED:
      return ErrorNumber::kNotReady;
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_UNRECOGNIZED_VOLUME:
      return ErrorNumber::kUnknownMedium;
    case ERROR_WRITE_FAULT:
      return ErrorNumber::kWriteFault;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
      return ErrorNumber::kDiskFull;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_CANNOT_MAKE:
      return ErrorNumber::kCannotCreate;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ErrorNumber::kBadName;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorNumber::kOutOfMemory;
    default:
      return ErrorNumber::kDeviceError;
  }
}

// The system's message for the code, as one line without its closing full stop.
std::string WindowsReason(unsigned long code) {
  std::array<wchar_t, 512> text{};
  // No arguments are passed for placeholders such as %1, so the flag that leaves them as they
  // stand is needed. The result is the number of characters without the closing null, and 0 on
  // failure, which includes a message too long for the buffer.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text.data(), static_cast<DWORD>(text.size()), nullptr);
  std::wstring reason(text.data(), length);
  // Messages usually end in a full stop and a line break: "Access is denied.\r\n" loses three
  // characters here and becomes "Access is denied".
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                             reason.back() == L' ' || reason.back() == L'.')) {
    reason.pop_back();
  }
  // Reached when the system has no message for the code or nothing is left after trimming, so the
  // reason is never empty: code 9999 without a message would read "Windows error 9999".
  if (reason.empty()) return "Windows error " + std::to_string(code);
  // Breaks inside the message become blanks one for one, so a "\r\n" in the middle leaves two.
  for (wchar_t& c : reason) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return Utf8(reason);
}

}  // namespace

RunError ErrorFromHost(int error, std::string subject) {
  // `error` must satisfy IsHostErrno, because the base is simply subtracted: 0x20000005 gives 5,
  // which is ERROR_ACCESS_DENIED and so kAccessDenied.
  const unsigned long code = HostCode(error);
  return {NumberForWindowsError(code), std::move(subject), WindowsReason(code)};
}

}  // namespace romcarve

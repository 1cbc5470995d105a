#pragma once

#include <exception>
#include <string>

namespace romcarve {

// The error numbers a run can end with; the exit status of the error report is the number itself.
enum class ErrorNumber : int {
  kNoSecondParameter = 6,
  kOutOfMemory = 14,
  kWriteFault = 25,
  kEmptyName = 52,
  kFileNotFound = 53,
  kSameAsSource = 55,
  kDeviceError = 57,
  kDiskFull = 61,
  kBadPosition = 63,
  kBadName = 64,
  kCannotCreate = 67,
  kNoSuchDrive = 68,
  kHeldOrProtected = 70,
  kNotReady = 71,
  kUnknownMedium = 72,
  kAccessDenied = 75,
  kPathNotFound = 76,
};

// Raised anywhere in a run; caught only by the run, which turns it into the error report.
class RunError : public std::exception {
 public:
  // `subject` is the file name as typed (empty when no file is concerned); `reason` explains the
  // failure in the host's words.
  RunError(ErrorNumber number, std::string subject, std::string reason, int system_error = 0);

  [[nodiscard]] ErrorNumber number() const noexcept { return number_; }
  [[nodiscard]] const std::string& subject() const noexcept { return subject_; }
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
  [[nodiscard]] const char* what() const noexcept override { return reason_.c_str(); }
  // The host's errno behind it, for a caller that tells errors apart by it; 0 when none.
  [[nodiscard]] int system_error() const noexcept { return system_error_; }

 private:
  ErrorNumber number_;
  std::string subject_;
  std::string reason_;
  int system_error_;
};

// A RunError of what every later search needs as well, such as the temporary directory: a batch
// stops at it rather than meet it again in each file.
class SharedError : public RunError {
 public:
  using RunError::RunError;
};

// Raised after a guard against an impossible size has printed its line; the run then stops with
// its own exit status, without the error report.
class InternalError : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "internal error"; }
};

// The error number of a failed system call on `subject`, with the host's reason attached.
[[nodiscard]] RunError ErrorFromErrno(int error, std::string subject);

}  // namespace romcarve

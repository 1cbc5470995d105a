#pragma once

namespace romcarve {

// On SIGINT, SIGTERM or SIGHUP, removes the temporary file of the image being written and ends
// the process by that signal, so that an interrupted run leaves no partial image and any older
// target as it was.
void InstallInterruptCleanup();

// The temporary file to remove on interruption; nullptr when none. The string must outlive the
// registration.
void RegisterTemporaryFile(const char* path) noexcept;

// Holds interruptions back while it lives, so that none falls between creating a temporary file
// and registering it.
class InterruptsHeld {
 public:
  InterruptsHeld() noexcept;
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  ~InterruptsHeld();

 private:
  unsigned char saved_[256] = {};
};

}  // namespace romcarve

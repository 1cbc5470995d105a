#pragma once

#include <string_view>

namespace romcarve {

// On SIGINT, SIGTERM or SIGHUP, writes the registered bytes, removes the temporary file of the
// image being written and ends the process by that signal, so that an interrupted run leaves no
// partial image, any older target as it was and the terminal as it found it.
void InstallInterruptCleanup();

// Bytes to write to `fd` on interruption, before anything else: how the console gives a terminal
// its attributes back. A negative `fd` withdraws them. `bytes` must outlive the registration.
void RegisterInterruptBytes(int fd, std::string_view bytes) noexcept;

#ifdef _WIN32
// A Windows console takes its colours as attributes, not bytes: on interruption, before anything
// else, the console screen buffer `console` (a HANDLE) gets `attributes` back. A null `console`
// withdraws them. Call it, and change the console's attributes, only inside InterruptsHeld, so
// that the handler's attributes are the last ones set.
void RegisterInterruptAttributes(void* console, unsigned short attributes) noexcept;
#endif

// The temporary file to remove on interruption; nullptr when none. The string must outlive the
// registration.
void RegisterTemporaryFile(const char* path) noexcept;

// Holds interruptions back while it lives, so that none falls between creating a temporary file
// and registering it. Not to be nested.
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

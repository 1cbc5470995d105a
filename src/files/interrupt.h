#pragma once

#include <exception>
#include <string_view>

namespace romcarve {

// On SIGINT, SIGTERM or SIGHUP, writes the registered bytes, removes the temporary files of the
// images being written and ends the process by that signal, so that an interrupted run leaves no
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

// As many temporary files as images are written at once (one a worker) are removed on
// interruption.
inline constexpr int kMostTemporaryFiles = 64;

// A temporary file to remove on interruption: `name` in the directory open as descriptor
// `directory`, or the path `name` when `directory` is negative.
struct TemporaryFile {
  int directory = -1;
  const char* name = nullptr;
};

// Registers a temporary file to remove on interruption; `file` and its name must outlive the
// registration. Returns its slot, negative when every slot is taken.
[[nodiscard]] int RegisterTemporaryFile(const TemporaryFile* file) noexcept;
void UnregisterTemporaryFile(int slot) noexcept;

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

// While it lives, the calling thread takes no interruption, nor does any thread it starts (they
// keep that for good): the thread that made it then takes them all, so that none lands on a
// worker between creating a temporary file and registering it. To be made around starting
// worker threads only.
class InterruptsKeptFromThreads {
 public:
  InterruptsKeptFromThreads() noexcept;
  InterruptsKeptFromThreads(const InterruptsKeptFromThreads&) = delete;
  InterruptsKeptFromThreads& operator=(const InterruptsKeptFromThreads&) = delete;
  ~InterruptsKeptFromThreads();

 private:
  unsigned char saved_[256] = {};
};

// Removes every registered temporary file now, for a run that ends without waiting for the
// workers still writing them.
void RemoveTemporaryFiles() noexcept;

// While it lives, a first interruption is only noted, so that a run of many sources can stop
// between them and say so; a second one ends the process at once, as without it.
class InterruptsDeferred {
 public:
  InterruptsDeferred() noexcept;
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
  ~InterruptsDeferred();
};

// While InterruptsDeferred lives, makes StopIfInterrupted raise as for an interruption, with no
// signal: for a batch that an error stops, so that the searches still running end soon.
void StopAsIfInterrupted() noexcept;

// The signal of a deferred interruption, 0 while there is none.
[[nodiscard]] int PendingInterrupt() noexcept;

// Raised where work stops for a deferred interruption.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal_number) noexcept : signal_(signal_number) {}
  [[nodiscard]] int signal_number() const noexcept { return signal_; }
  [[nodiscard]] const char* what() const noexcept override { return "interrupted"; }

 private:
  int signal_;
};

// Raises Interrupted when an interruption is pending.
void StopIfInterrupted();

}  // namespace romcarve

/*
 * Cleans up when a signal ends the run, and lets other code hold those signals back for a while.
 * The handler first asks whether the signal is only to be noted; if not, it writes the registered
 * bytes, removes the temporary files and dies by the same signal. It shares nothing but atomics
 * with the rest of the program, because it can break in between two instructions.
 */
#include "files/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "files/interrupt_state.h"

namespace romcarve {

namespace {

// The descriptor goes last on registration and first on withdrawal, so a handler that sees it
// sees the bytes meant for it.
std::atomic<int> bytes_fd{-1};
std::atomic<const char*> bytes_data{nullptr};
std::atomic<std::size_t> bytes_size{0};

// A handler may use only lock-free atomics: one with a lock could wait for ever on the very thread
// it interrupted.
static_assert(std::atomic<std::size_t>::is_always_lock_free);

void WriteRegisteredBytes() {
  // Taking the descriptor out as it is read means the bytes are written at most once, even if a
  // second signal arrives meanwhile.
  const int fd = bytes_fd.exchange(-1);
  if (fd < 0) return;
  const char* data = bytes_data.load();
  std::size_t size = bytes_size.load();
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

extern "C" void RemoveTemporaryAndDie(int signal_number) {
  if (interrupt_state::Noted(signal_number)) return;
  WriteRegisteredBytes();
  RemoveTemporaryFiles();
  // The default action has to be back before the raise, or the signal would come to this handler
  // again. Dying by the signal, rather than by exit, lets the parent process see the cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void InstallInterruptCleanup() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal_number, RemoveTemporaryAndDie);
  }
}

void RegisterInterruptBytes(int fd, std::string_view bytes) noexcept {
  // Withdrawn first, so that the handler cannot pair the old descriptor with new bytes, or new
  // bytes with the old size.
  bytes_fd.store(-1);
  if (fd < 0) return;
  bytes_data.store(bytes.data());
  bytes_size.store(bytes.size());
  bytes_fd.store(fd);
}

// saved_ is plain bytes, which keeps the signal headers out of the class's header, so its room is
// checked here.
static_assert(sizeof(sigset_t) <= 256);

InterruptsHeld::InterruptsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsHeld::~InterruptsHeld() {
  // Puts back the mask as it was instead of unblocking the three, so a signal blocked earlier
  // stays blocked. One that arrived meanwhile is delivered now.
  sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

void RemoveTemporaryFiles() noexcept {
  for (auto& slot : interrupt_state::temporary_files) {
    // The exchange hands each file to one caller only, should the handler and an ordinary call run
    // at once.
    if (const TemporaryFile* file = slot.exchange(nullptr)) {
      if (file->directory >= 0) {
        ::unlinkat(file->directory, file->name, 0);
      } else {
        ::unlink(file->name);
      }
    }
  }
}

// pthread_sigmask, not sigprocmask: the threads started meanwhile inherit this thread's mask.
InterruptsKeptFromThreads::InterruptsKeptFromThreads() noexcept {
  sigset_t kept;
  sigemptyset(&kept);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&kept, signal_number);
  pthread_sigmask(SIG_BLOCK, &kept, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsKeptFromThreads::~InterruptsKeptFromThreads() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

}  // namespace romcarve

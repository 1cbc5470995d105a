#include <windows.h>

#include <atomic>
#include <csignal>

#include "files/interrupt.h"
#include "files/utf16_windows.h"

namespace romcarve {

namespace {

std::atomic<const char*> temporary_files[kMostTemporaryFiles] = {};
std::atomic<bool> deferring{false};
std::atomic<int> pending{0};
std::atomic<HANDLE> console{nullptr};
std::atomic<WORD> console_attributes{0};

static_assert(std::atomic<HANDLE>::is_always_lock_free);
static_assert(std::atomic<WORD>::is_always_lock_free);

// The control handler runs on a thread of its own while the main thread goes on: what
// InterruptsHeld guards, the handler waits for, and once it has the lock it keeps it.
SRWLOCK held = SRWLOCK_INIT;

// Runs on a thread of its own for Ctrl+C, Ctrl+Break, a closed console window, logoff and
// shutdown. The temporary file was opened shared for deletion, so it goes even while the main
// thread still writes to it. The process then ends as Windows ends it for Ctrl+C, which no
// script mistakes for success.
BOOL WINAPI CleanUpOnControl(DWORD) {
  int none = 0;
  // SIGINT's number stands for every console event, as the C runtime's signal() takes them. A
  // deferred one takes no lock: the run goes on, and stops between its sources.
  if (deferring.load() && pending.compare_exchange_strong(none, SIGINT)) return TRUE;
  ::AcquireSRWLockExclusive(&held);
  if (HANDLE screen = console.exchange(nullptr)) {
    ::SetConsoleTextAttribute(screen, console_attributes.load());
  }
  for (auto& slot : temporary_files) {
    if (const char* path = slot.exchange(nullptr)) ::DeleteFileW(Utf16(path).c_str());
  }
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallInterruptCleanup() { ::SetConsoleCtrlHandler(CleanUpOnControl, TRUE); }

int RegisterTemporaryFile(const char* path) noexcept {
  for (int i = 0; i < kMostTemporaryFiles; ++i) {
    const char* free = nullptr;
    if (temporary_files[i].compare_exchange_strong(free, path)) return i;
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) noexcept {
  if (slot >= 0 && slot < kMostTemporaryFiles) temporary_files[slot].store(nullptr);
}

// The console gets its colour back through its attributes (RegisterInterruptAttributes).
void RegisterInterruptBytes(int, std::string_view) noexcept {}

void RegisterInterruptAttributes(void* screen, unsigned short attributes) noexcept {
  console_attributes.store(attributes);
  console.store(screen);
}

InterruptsHeld::InterruptsHeld() noexcept { ::AcquireSRWLockExclusive(&held); }

InterruptsHeld::~InterruptsHeld() { ::ReleaseSRWLockExclusive(&held); }

InterruptsDeferred::InterruptsDeferred() noexcept {
  pending.store(0);
  deferring.store(true);
}

InterruptsDeferred::~InterruptsDeferred() {
  deferring.store(false);
  pending.store(0);
}

int PendingInterrupt() noexcept { return pending.load(); }

void StopIfInterrupted() {
  if (const int signal_number = pending.load(); signal_number != 0) {
    throw Interrupted(signal_number);
  }
}

}  // namespace romcarve

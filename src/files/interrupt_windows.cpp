#include <windows.h>

#include <atomic>
#include <csignal>

#include "files/interrupt.h"
#include "files/interrupt_state.h"
#include "files/utf16_windows.h"

namespace romcarve {

namespace {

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
  // SIGINT's number stands for every console event, as the C runtime's signal() takes them. A
  // noted one takes no lock: the run goes on, and stops between its sources.
  if (interrupt_state::Noted(SIGINT)) return TRUE;
  ::AcquireSRWLockExclusive(&held);
  if (HANDLE screen = console.exchange(nullptr)) {
    ::SetConsoleTextAttribute(screen, console_attributes.load());
  }
  RemoveTemporaryFiles();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallInterruptCleanup() { ::SetConsoleCtrlHandler(CleanUpOnControl, TRUE); }

// The console gets its colour back through its attributes (RegisterInterruptAttributes).
void RegisterInterruptBytes(int, std::string_view) noexcept {}

void RegisterInterruptAttributes(void* screen, unsigned short attributes) noexcept {
  console_attributes.store(attributes);
  console.store(screen);
}

void RemoveTemporaryFiles() noexcept {
  for (auto& slot : interrupt_state::temporary_files) {
    if (const TemporaryFile* file = slot.exchange(nullptr))
      ::DeleteFileW(Utf16(file->name).c_str());
  }
}

// The control handler has a thread of its own: no worker ever takes an interruption.
InterruptsKeptFromThreads::InterruptsKeptFromThreads() noexcept {}
InterruptsKeptFromThreads::~InterruptsKeptFromThreads() = default;

InterruptsHeld::InterruptsHeld() noexcept { ::AcquireSRWLockExclusive(&held); }

InterruptsHeld::~InterruptsHeld() { ::ReleaseSRWLockExclusive(&held); }

}  // namespace romcarve

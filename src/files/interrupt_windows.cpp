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

// Runs on a thread of its own for Ctrl+C, Ctrl+Break, a closed console window, logoff and
// shutdown. The temporary file was opened shared for deletion, so it goes even while the main
// thread still writes to it. The process then ends as Windows ends it for Ctrl+C, which no
// script mistakes for success.
BOOL WINAPI RemoveTemporaryOnControl(DWORD) {
  int none = 0;
  // SIGINT's number stands for every console event, as the C runtime's signal() takes them.
  if (deferring.load() && pending.compare_exchange_strong(none, SIGINT)) return TRUE;
  for (auto& slot : temporary_files) {
    if (const char* path = slot.exchange(nullptr)) ::DeleteFileW(Utf16(path).c_str());
  }
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallInterruptCleanup() { ::SetConsoleCtrlHandler(RemoveTemporaryOnControl, TRUE); }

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

// The console's colours are not given back on Ctrl+C here: the console keeps what was last set.
void RegisterInterruptBytes(int, std::string_view) noexcept {}

// Nothing is held back here: the control handler runs on a thread of its own, so a Ctrl+C in the
// instant between creating the file and registering it can still leave the file behind.
InterruptsHeld::InterruptsHeld() noexcept = default;
InterruptsHeld::~InterruptsHeld() = default;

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

#include <windows.h>

#include <atomic>

#include "files/interrupt.h"
#include "files/utf16_windows.h"

namespace romcarve {

namespace {

std::atomic<const char*> temporary_file{nullptr};

// Runs on a thread of its own for Ctrl+C, Ctrl+Break, a closed console window, logoff and
// shutdown. The temporary file was opened shared for deletion, so it goes even while the main
// thread still writes to it. The process then ends as Windows ends it for Ctrl+C, which no
// script mistakes for success.
BOOL WINAPI RemoveTemporaryOnControl(DWORD) {
  if (const char* path = temporary_file.exchange(nullptr)) ::DeleteFileW(Utf16(path).c_str());
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallInterruptCleanup() { ::SetConsoleCtrlHandler(RemoveTemporaryOnControl, TRUE); }

void RegisterTemporaryFile(const char* path) noexcept { temporary_file.store(path); }

// The console's colours are not given back on Ctrl+C here: the console keeps what was last set.
void RegisterInterruptBytes(int, std::string_view) noexcept {}

// Nothing is held back here: the control handler runs on a thread of its own, so a Ctrl+C in the
// instant between creating the file and registering it can still leave the file behind.
InterruptsHeld::InterruptsHeld() noexcept = default;
InterruptsHeld::~InterruptsHeld() = default;

}  // namespace romcarve

#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "files/interrupt.h"
#include "files/os_windows.h"
#include "files/target_file.h"
#include "files/utf16_windows.h"
#include "run/run.h"

namespace {

// The process's own command line, split as Windows programs split it (quotes group blanks,
// backslashes escape quotes), without the program name, in WTF-8: a name with an unpaired
// surrogate still opens the file it names.
std::vector<std::string> Arguments() {
  int count = 0;
  LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (list == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(romcarve::Utf8(list[i]));
  ::LocalFree(list);
  return arguments;
}

}  // namespace

int main() {
  // A drive without its medium must show as error 71, not stop the run with a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  romcarve::InstallInterruptCleanup();
  // Read while this is the only thread.
  (void)romcarve::CreationMask();
  const std::vector<std::string> arguments = Arguments();
  romcarve::Console console(romcarve::FdSink(1), romcarve::FdSink(2), romcarve::DetectStyle(1));
  romcarve::WindowsOs os;
  return romcarve::Run(arguments, console, os);
}

#include <csignal>
#include <string>
#include <vector>

#include "console/console.h"
#include "files/interrupt.h"
#include "files/os.h"
#include "files/target_file.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // A file size limit must show as a failed write (EFBIG), not kill the process mid-image.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away (`romcarve ... | head -1`) must not stop an image half-written.
  std::signal(SIGPIPE, SIG_IGN);
  romcarve::InstallInterruptCleanup();
  // Read while this is the only thread.
  (void)romcarve::CreationMask();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  romcarve::Console console(romcarve::FdSink(1), romcarve::FdSink(2), romcarve::DetectStyle(1));
  romcarve::PosixOs os;
  return romcarve::Run(arguments, console, os);
}

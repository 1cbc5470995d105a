#pragma once

#include <span>
#include <string>

#include "console/console.h"
#include "files/os.h"

namespace romcarve {

// One whole run of the tool on its command-line arguments (without the program name). Everything
// it says goes to `console`, every file it touches through `os`. Returns the exit status.
[[nodiscard]] int Run(std::span<const std::string> arguments, Console& console, Os& os);

}  // namespace romcarve

#pragma once

#include "console/console.h"

namespace romcarve {

// The six banner lines every extraction run starts with; leaves the console in light grey.
void PrintBanner(Console& console);

}  // namespace romcarve

#pragma once

#include "console/console.h"

namespace romcarve {

// The whole of a "/thanx" run: a cleared screen and the thanks, no banner and no file touched.
void ShowCredits(Console& console);

}  // namespace romcarve

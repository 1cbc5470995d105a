#pragma once

#include <string>

#include "report/events.h"

namespace romcarve {

// Turns the facts of a search into words: every line the tool prints about one is a printer's.
// A driver chooses one by the format asked for; each shows what its format holds and lets the
// other facts pass.
class Printer : public EventSink {};

}  // namespace romcarve

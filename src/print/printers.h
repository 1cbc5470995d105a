#pragma once

#include <memory>

#include "console/console.h"
#include "print/printer.h"

namespace romcarve {

// The printers of the list mode and the batch, one file each; the drivers choose among them by
// the format asked for.
[[nodiscard]] std::unique_ptr<Printer> ListText(Console& console);
[[nodiscard]] std::unique_ptr<Printer> ListJson(Console& console);
[[nodiscard]] std::unique_ptr<Printer> ListCollectionText(Console& console);
[[nodiscard]] std::unique_ptr<Printer> BatchText(Console& console);
[[nodiscard]] std::unique_ptr<Printer> BatchJsonLines(Console& console);

}  // namespace romcarve

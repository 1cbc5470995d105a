/*
 * Gives a slow reference result for the scanner, handing a failed read or search to the pass as an
 * exception so that the pass itself decides how to go on.
 */
#include "support/plain_sweep.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "scan/literal.h"

namespace romcarve::test {

void RunPassesPlainly(SourceFile& source, std::span<WindowPass* const> passes) {
  for (WindowPass* const pass : passes) {
    const WindowLayout& layout = pass->layout();
    std::vector<std::uint8_t> window(static_cast<std::size_t>(layout.size));
    std::vector<std::int64_t> first(pass->patterns().size());
    for (std::int64_t i = 1; i <= layout.count; ++i) {
      // With first 1 and step 100, window 2 has base 100 and is read from position 101.
      const std::int64_t base = layout.first - 1 + (i - 1) * layout.step;
      std::exception_ptr failure;
      first.assign(first.size(), 0);
      try {
        source.ReadAt(base + 1, window);
        for (std::size_t j = 0; j < first.size(); ++j) {
          first[j] = FindFirst(window, pass->patterns()[j]);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // No probes: the pass reads every word it wants for itself.
      const PassStep step = pass->Decide({i, base, first, failure, {}});
      // A pass that is done gives way to the next one, while this ends the remaining passes too.
      if (step == PassStep::kStopAll) return;
      if (step == PassStep::kDone) break;
    }
  }
}

}  // namespace romcarve::test

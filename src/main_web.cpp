// The entries of the page's worker (web/worker.js): one whole run on the File the worker holds,
// its lines and written files handed to the worker as they come; or the list mode on it, its
// output handed over as the bytes a redirected standard output would take.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "files/os_web.h"
#include "generic/generic_search.h"
#include "print/page_lines.h"
#include "report/events.h"
#include "run/run.h"

// NOLINTBEGIN
EM_JS(int64_t, romcarve_host_source_size, (), { return BigInt(Module.romcarveHost.sourceSize()); });
EM_JS(void, romcarve_host_line, (int stream, int colour, const char* text, size_t size), {
  Module.romcarveHost.line(stream, colour, HEAPU8.slice(text >>> 0, (text >>> 0) + (size >>> 0)));
});
EM_JS(void, romcarve_host_offer,
      (int id, const char* name, size_t size, int64_t length, int64_t origin), {
        const start = name >>> 0;
        Module.romcarveHost.offer(id, HEAPU8.slice(start, start + (size >>> 0)), length, origin);
      });
EM_JS(void, romcarve_host_seen,
      (int what, int form_or_row, const char* name, size_t size, int64_t position), {
        const start = name >>> 0;
        Module.romcarveHost.seen(what, form_or_row, HEAPU8.slice(start, start + (size >>> 0)),
                                 position);
      });
EM_JS(void, romcarve_host_output, (int stream, const char* data, size_t size), {
  Module.romcarveHost.output(stream, HEAPU8.slice(data >>> 0, (data >>> 0) + (size >>> 0)));
});
// NOLINTEND

namespace {

// Where the searches looked, for the page's picture of the source: 1 a signature, with its text's
// name, 2 a start pattern.
class PageFacts final : public romcarve::EventSink {
 public:
  void SignatureSeen(int form, std::int64_t position) override {
    const std::string_view name = romcarve::SignatureName(form);
    romcarve_host_seen(1, form, name.data(), name.size(), position);
  }
  void StartPatternSeen(int row, std::int64_t position) override {
    romcarve_host_seen(2, row, nullptr, 0, position);
  }
};
romcarve::Console::Sink OutputSink(int stream) {
  return [stream](std::string_view text) {
    romcarve_host_output(stream, text.data(), text.size());
    return true;
  };
}

}  // namespace

// Runs `romcarve -- SOURCE TARGET` in a directory that holds only the source, without the hint
// that sends an archive to the batch the page does not have; returns the exit status. The files
// left at the end are offered to the worker, in the order they got their names.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_run(const char* source, const char* target) {
  romcarve::Console console =
      romcarve::PageConsole([](int stream, int colour, std::string_view text) {
        romcarve_host_line(stream, colour, text.data(), text.size());
      });
  romcarve::WebOs os(source, romcarve_host_source_size());
  romcarve::Options options;
  options.operands = {source, target};
  PageFacts facts;
  const int status = romcarve::RunExtraction(options, console, os, &facts).status;
  console.Restore();
  for (const romcarve::WebOs::Written& file : os.Files()) {
    romcarve_host_offer(file.id, file.name.data(), file.name.size(), file.size, file.origin);
  }
  return status;
}

// Runs `romcarve --list --json -- SOURCE [TARGET]` (no target when `target` is empty) in a
// directory that holds only the source; returns the exit status.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_list(const char* source, const char* target) {
  romcarve::Console console(OutputSink(1), OutputSink(2), romcarve::ConsoleStyle{});
  romcarve::WebOs os(source, romcarve_host_source_size());
  std::vector<std::string> arguments{"--list", "--json", "--", source};
  if (*target != '\0') arguments.emplace_back(target);
  return romcarve::Run(arguments, console, os);
}

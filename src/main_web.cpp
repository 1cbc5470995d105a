// The entry of the page's worker (web/worker.js): one whole run on the File the worker holds,
// its lines and written files handed to the worker as they come.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "files/os_web.h"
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
// NOLINTEND

namespace {

// Cuts what the console writes into lines, each with the colour it was printed in.
class PageLines {
 public:
  explicit PageLines(int stream) : stream_(stream) {}

  bool Write(std::string_view text) {
    while (!text.empty()) {
      if (text.starts_with("\x1b[")) {
        const std::size_t end = text.find('m');
        if (end == std::string_view::npos) break;  // the console writes whole sequences
        Select(text.substr(2, end - 2));
        text.remove_prefix(end + 1);
        continue;
      }
      const std::size_t stop = text.find_first_of("\n\x1b");
      line_ += text.substr(0, stop);
      if (stop == std::string_view::npos) break;
      text.remove_prefix(stop);
      if (text.front() == '\n') {
        romcarve_host_line(stream_, colour_, line_.data(), line_.size());
        line_.clear();
        text.remove_prefix(1);
      }
    }
    return true;
  }

 private:
  void Select(std::string_view code) {
    colour_ = -1;  // a reset, or a code the palette does not hold
    for (std::size_t i = 0; i < romcarve::kAnsiForeground.size(); ++i) {
      if (code == std::to_string(romcarve::kAnsiForeground[i])) colour_ = static_cast<int>(i);
    }
  }

  int stream_;
  int colour_ = -1;
  std::string line_;
};

}  // namespace

// Runs `romcarve -- SOURCE TARGET` in a directory that holds only the source; returns the exit
// status. The files left at the end are offered to the worker, in the order they got their names.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_run(const char* source, const char* target) {
  PageLines out(1);
  PageLines err(2);
  romcarve::ConsoleStyle style;
  style.terminal = true;
  style.colour = true;
  style.utf8 = true;
  romcarve::Console console([&](std::string_view text) { return out.Write(text); },
                            [&](std::string_view text) { return err.Write(text); }, style);
  romcarve::WebOs os(source, romcarve_host_source_size());
  const std::vector<std::string> arguments = {"--", source, target};
  const int status = romcarve::Run(arguments, console, os);
  for (const romcarve::WebOs::Written& file : os.Files()) {
    romcarve_host_offer(file.id, file.name.data(), file.name.size(), file.size, file.origin);
  }
  return status;
}

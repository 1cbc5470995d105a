// The console's parts on hosts with terminals of their own kind; Windows has its own
// (console_windows.cpp).
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/console.h"

namespace romcarve {

namespace {

bool LocaleIsUtf8() {
  // The empty name takes the locale from the environment; nl_langinfo then answers for that one
  // instead of the "C" locale a program starts in.
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  // Settled before the next setlocale, which may invalidate the string `codeset` points to.
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

int StandardErrorColumns() {
  struct winsize size {};
  return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

ConsoleStyle DetectStyle(int fd) {
  ConsoleStyle style;
  style.progress = ::isatty(2) == 1;
  style.progress_columns = StandardErrorColumns;
  style.terminal = ::isatty(fd) == 1;
  // The bytes a reader takes follow the locale, wherever they go: a pipe into a UTF-8 reader as
  // well.
  style.utf8 = LocaleIsUtf8();
  if (!style.terminal) return style;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return style;
  style.clear = true;
  const char* no_color = std::getenv("NO_COLOR");
  style.colour = no_color == nullptr || *no_color == '\0';
  style.reset_fd = fd;
  return style;
}

Console::Sink FdSink(int fd) {
  return [fd](std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(fd, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return false;
      // A write of zero bytes sets no errno, and Console::Out reads errno after a false, so the
      // sink supplies one itself.
      if (written == 0) {
        errno = EIO;
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  };
}

}  // namespace romcarve

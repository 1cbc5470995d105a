#include "console/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "files/interrupt.h"

namespace romcarve {

namespace {

// SGR foreground codes that look like the PC palette, by its numbers (it orders the colours
// otherwise).
constexpr std::array<int, 16> kAnsiForeground = {30, 34, 32, 36, 31, 35, 33, 37,
                                                 90, 94, 92, 96, 91, 95, 93, 97};
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

Console::Console(Sink out, Sink err, ConsoleStyle style)
    : out_(std::move(out)), err_(std::move(err)), style_(style) {}

Console::Console(LineSink out, LineSink err, ConsoleStyle style)
    : out_lines_(std::move(out)), err_lines_(std::move(err)), style_(style) {
  // Lines are neither cleared nor redrawn.
  style_.clear = false;
  style_.progress = false;
}

Console Console::OnStandardError() const {
  if (err_lines_) return {err_lines_, err_lines_, ConsoleStyle{}};
  return {err_, err_, ConsoleStyle{}};
}

void Console::SetColor(int colour) {
  if (colour == colour_) return;
  colour_ = colour;
  if (!style_.colour || colour < 0 || colour > 15) return;
  line_colour_ = colour;
  if (out_lines_) return;
  Out("\x1b[" + std::to_string(kAnsiForeground[static_cast<std::size_t>(colour)]) + "m");
  if (!coloured_ && style_.reset_fd >= 0) RegisterInterruptBytes(style_.reset_fd, kReset);
  coloured_ = true;
}

void Console::PrintLine(std::string_view text) { Line(text, cr_lf_ ? "\r\n" : "\n"); }

void Console::PrintRecord(std::string_view text) { Line(text, "\n"); }

void Console::Line(std::string_view text, std::string_view end) {
  if (out_lines_) {
    out_lines_(line_colour_, text);
    return;
  }
  std::string line(text);
  line += end;
  Out(line);
}

void Console::Out(std::string_view text) {
  if (!out_(text) && out_error_ == 0) out_error_ = errno != 0 ? errno : EIO;
}

void Console::PrintCp437Line(std::string_view text) {
  if (!style_.utf8) {
    PrintLine(text);
    return;
  }
  std::string converted;
  for (const char c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0xAE:
        converted += "\u00AB";
        break;
      case 0xAF:
        converted += "\u00BB";
        break;
      default:
        converted += c;
    }
  }
  PrintLine(converted);
}

void Console::ClearScreen() {
  if (style_.clear) Out("\x1b[2J\x1b[H");
}

void Console::Diagnostic(std::string_view line) {
  if (err_lines_) {
    err_lines_(-1, line);
    return;
  }
  std::string text(line);
  text += '\n';
  (void)err_(text);  // nobody is left to tell when standard error fails
}

void Console::Progress(std::string_view line) {
  if (!style_.progress) return;
  // A line that reaches the last column wraps on some terminals: it stops one short.
  const int columns = style_.progress_columns != nullptr ? style_.progress_columns() : 0;
  if (columns > 1) line = line.substr(0, std::min(line.size(), std::size_t(columns) - 1));
  // Blanks over what the last line held: no escape sequence, so any terminal shows it.
  std::string text = "\r";
  text += line;
  if (line.size() < progress_width_) text.append(progress_width_ - line.size(), ' ');
  if (line.empty()) text += '\r';
  progress_width_ = line.size();
  (void)err_(text);
}

void Console::Restore() {
  if (!coloured_) return;
  Out(kReset);
  RegisterInterruptBytes(-1, {});
  coloured_ = false;
}

std::string NumberText(std::int64_t value) {
  std::string text(1, ' ');
  text += std::to_string(value);
  return text;
}

}  // namespace romcarve

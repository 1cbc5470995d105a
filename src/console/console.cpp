#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "files/interrupt.h"

namespace romcarve {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

Console::Console(Sink out, Sink err, ConsoleStyle style)
    : out_(std::move(out)), err_(std::move(err)), style_(style) {}

void Console::SetColor(int colour) {
  if (colour == colour_) return;
  colour_ = colour;
  if (!style_.colour || colour < 0 || colour > 15) return;
  Out("\x1b[" + std::to_string(kAnsiForeground[static_cast<std::size_t>(colour)]) + "m");
  if (!coloured_ && style_.reset_fd >= 0) RegisterInterruptBytes(style_.reset_fd, kReset);
  coloured_ = true;
}

void Console::PrintLine(std::string_view text) {
  std::string line(text);
  line += style_.terminal ? "\n" : "\r\n";
  Out(line);
}

void Console::PrintRecord(std::string_view text) {
  std::string line(text);
  line += '\n';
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

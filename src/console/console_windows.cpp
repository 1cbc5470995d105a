// The Windows parts of the console. A console gets the same lines and colour sequences as a
// terminal elsewhere, and carries the sequences out through its own interface, so that colours
// work on every Windows console, with or without virtual-terminal support. Text goes to it as
// UTF-16, which shows « and » whatever its code page. Redirected output is written to the handle
// as it stands: no C runtime text mode turns its CR LF into CR CR LF.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "console/console.h"
#include "files/interrupt.h"
#include "files/utf16_windows.h"

namespace romcarve {

namespace {

HANDLE HandleOf(int fd) {
  if (fd == 1) return ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (fd == 2) return ::GetStdHandle(STD_ERROR_HANDLE);
  const intptr_t handle = ::_get_osfhandle(fd);
  return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Set and not empty: an empty value gives 0 as a missing one does.
bool NoColourWanted() {
  std::array<wchar_t, 2> value{};
  return ::GetEnvironmentVariableW(L"NO_COLOR", value.data(), static_cast<DWORD>(value.size())) > 0;
}

// PC palette numbers of the ANSI colours 0 to 7 (black, red, green, yellow, blue, magenta, cyan,
// white); the palette numbers are the console's own colour attributes.
constexpr std::array<WORD, 8> kPaletteOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

class ConsoleWriter {
 public:
  explicit ConsoleWriter(HANDLE handle) : handle_(handle) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(handle_, &info)) original_ = info.wAttributes;
    current_ = original_;
  }

  void Write(std::string_view text) {
    while (!text.empty()) {
      const std::size_t escape = text.find('\x1b');
      WriteText(text.substr(0, escape));
      if (escape == std::string_view::npos) return;
      text.remove_prefix(escape);
      text.remove_prefix(Perform(text));
    }
  }

 private:
  // Carries out the control sequence at the start of `text`; returns its length.
  std::size_t Perform(std::string_view text) {
    if (text.size() < 2 || text[1] != '[') return 1;
    std::size_t end = 2;
    while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7E)) ++end;
    if (end == text.size()) return end;
    const std::string_view parameters = text.substr(2, end - 2);
    switch (text[end]) {
      case 'm':
        SelectGraphics(parameters);
        break;
      case 'J':
        if (parameters == "2") Clear();
        break;
      case 'H':
        ::SetConsoleCursorPosition(handle_, COORD{0, 0});
        break;
      default:
        break;
    }
    return end + 1;
  }

  void SelectGraphics(std::string_view parameters) {
    for (;;) {
      const std::size_t semicolon = parameters.find(';');
      int code = 0;
      for (const char c : parameters.substr(0, semicolon)) {
        if (c >= '0' && c <= '9') code = code * 10 + (c - '0');
      }
      if (code == 0) {
        current_ = original_;
      } else if (code == 39) {
        current_ = static_cast<WORD>((current_ & ~WORD{0x0F}) | (original_ & 0x0F));
      } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
        const WORD bright = code >= 90 ? 8 : 0;
        const WORD colour = kPaletteOfAnsi[static_cast<std::size_t>(code % 10)];
        // Only the foreground: the background stays the console's own.
        current_ = static_cast<WORD>((current_ & ~WORD{0x0F}) | colour | bright);
      }
      if (semicolon == std::string_view::npos) break;
      parameters.remove_prefix(semicolon + 1);
    }
    // A Ctrl+C gives the console its own colour back, as a terminal gets its reset elsewhere.
    const InterruptsHeld held;
    ::SetConsoleTextAttribute(handle_, current_);
    RegisterInterruptAttributes(current_ == original_ ? nullptr : handle_, original_);
  }

  void Clear() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle_, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(handle_, L' ', cells, COORD{0, 0}, &done);
    ::FillConsoleOutputAttribute(handle_, info.wAttributes, cells, COORD{0, 0}, &done);
  }

  void WriteText(std::string_view text) {
    if (text.empty()) return;
    std::wstring wide;
    // A console that a parent left without automatic carriage return still starts each line at
    // its first column.
    for (const wchar_t c : Utf16(text)) {
      if (c == L'\n' && (wide.empty() || wide.back() != L'\r')) wide += L'\r';
      wide += c;
    }
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      // Old consoles refuse very long writes; a surrogate pair is never split.
      std::size_t size = std::min<std::size_t>(rest.size(), 8192);
      if (size < rest.size() && rest[size - 1] >= 0xD800 && rest[size - 1] <= 0xDBFF) --size;
      DWORD written = 0;
      if (!::WriteConsoleW(handle_, rest.data(), static_cast<DWORD>(size), &written, nullptr) ||
          written == 0) {
        return;
      }
      rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
    }
  }

  HANDLE handle_;
  WORD original_ = 7;
  WORD current_ = 7;
};

}  // namespace

namespace {

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(2), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace

ConsoleStyle DetectStyle(int fd) {
  ConsoleStyle style;
  style.progress = IsConsole(HandleOf(2));
  style.progress_columns = StandardErrorColumns;
  style.terminal = IsConsole(HandleOf(fd));
  if (!style.terminal) return style;
  style.clear = true;
  style.colour = !NoColourWanted();
  style.utf8 = true;
  return style;
}

Console::Sink FdSink(int fd) {
  HANDLE handle = HandleOf(fd);
  if (IsConsole(handle)) {
    auto writer = std::make_shared<ConsoleWriter>(handle);
    return [writer](std::string_view text) {
      writer->Write(text);
      return true;
    };
  }
  return [handle](std::string_view text) {
    while (!text.empty()) {
      const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(handle, text.data(), size, &written, nullptr) || written == 0) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  };
}

}  // namespace romcarve

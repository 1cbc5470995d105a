#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace romcarve {

// PC text palette numbers of the colours the tool prints in.
namespace palette {
inline constexpr int kGreen = 2;
inline constexpr int kRed = 4;
inline constexpr int kBrown = 6;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;
}  // namespace palette

struct ConsoleStyle {
  bool terminal = false;  // lines end in LF and the screen can be cleared; else CR LF, raw bytes
  bool colour = false;    // colours as ANSI escape sequences
  bool utf8 = false;      // code page 437 characters of our own texts shown as UTF-8
};

// How standard output should be written: a terminal gets colour unless NO_COLOR is set.
[[nodiscard]] ConsoleStyle DetectStyle(int fd);

// All the tool tells its user goes through here, one whole line at a time.
class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  Console(Sink out, Sink err, ConsoleStyle style);

  void SetColor(int colour);
  // Prints `text` as it stands: names typed by the user are not reinterpreted.
  void PrintLine(std::string_view text);
  // Prints a text of our own that holds code page 437 characters.
  void PrintCp437Line(std::string_view text);
  void ClearScreen();
  // One line on standard error, outside the specified output.
  void Diagnostic(std::string_view line);
  // Gives the terminal its own attributes back; called once as the run ends.
  void Restore();

  [[nodiscard]] int colour() const noexcept { return colour_; }

 private:
  Sink out_;
  Sink err_;
  ConsoleStyle style_;
  int colour_ = -1;
  bool coloured_ = false;
};

// A whole number as printed: one blank, then its decimal digits.
[[nodiscard]] std::string NumberText(std::int64_t value);

// A sink that writes everything at once to a file descriptor.
[[nodiscard]] Console::Sink FdSink(int fd);

}  // namespace romcarve

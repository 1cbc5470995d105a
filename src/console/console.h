#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/text.h"

namespace romcarve {

struct ConsoleStyle {
  bool terminal = false;  // lines end in LF; else CR LF, raw bytes
  bool clear = false;     // the screen is cleared with ANSI escape sequences
  bool colour = false;    // colours as ANSI escape sequences
  bool utf8 = false;      // code page 437 characters of our own texts shown as UTF-8
  int reset_fd = -1;      // where a signal handler gives the terminal its attributes back
  bool progress = false;  // standard error is a terminal, where a progress line can be redrawn
  // The width of that terminal now, 0 when unknown: a progress line is cut to it, so that it
  // never wraps and is redrawn in place.
  int (*progress_columns)() = nullptr;
};

// How standard output should be written: a terminal gets colour unless NO_COLOR is set, and no
// escape sequence at all when TERM is dumb or unset.
[[nodiscard]] ConsoleStyle DetectStyle(int fd);

// All the tool tells its user goes through here, one whole line at a time.
class Console {
 public:
  // Writes all of a text; false when it cannot, with the reason in errno.
  using Sink = std::function<bool(std::string_view)>;

  // Takes one whole line, without its ending, and the palette number of its colour (-1 for the
  // default): for a screen that shows colours itself rather than reading escape sequences.
  using LineSink = std::function<void(int colour, std::string_view line)>;

  Console(Sink out, Sink err, ConsoleStyle style);
  // Standard output and error as lines; the style's colour says whether they carry colours.
  Console(LineSink out, LineSink err, ConsoleStyle style);

  void SetColor(int colour);
  // Prints `text` as it stands: names typed by the user are not reinterpreted.
  void PrintLine(std::string_view text);
  // From now on every line ends in LF alone, redirected too: CR LF is the single run's
  // convention, and the other modes' text is read by other programs.
  void EndLinesInLf() { cr_lf_ = false; }
  // Prints a text of our own that holds code page 437 characters.
  void PrintCp437Line(std::string_view text);
  void ClearScreen();
  // One line on standard error, outside the specified output.
  void Diagnostic(std::string_view line);
  // Redraws the one progress line on standard error, when that is a terminal; an empty line
  // clears it.
  void Progress(std::string_view line);
  // Whether Progress draws anything: standard error is a terminal.
  [[nodiscard]] bool ShowsProgress() const noexcept { return style_.progress; }
  // Gives the terminal its own attributes back; called once as the run ends.
  void Restore();
  // A line of the tool's own records (the list mode's rows and documents): as it stands, ended
  // by LF alone whatever the output, so that other programs can read it.
  void PrintRecord(std::string_view text);
  // A console that prints to this one's standard error, in the redirected form.
  [[nodiscard]] Console OnStandardError() const;
  // The errno of the first write to standard output that failed; 0 while none has.
  [[nodiscard]] int OutputError() const noexcept { return out_error_; }

 private:
  void Out(std::string_view text);
  // A whole line, ended by `end` where standard output takes bytes.
  void Line(std::string_view text, std::string_view end);

  Sink out_;
  Sink err_;
  LineSink out_lines_;
  LineSink err_lines_;
  int out_error_ = 0;
  std::size_t progress_width_ = 0;
  ConsoleStyle style_;
  bool cr_lf_ = !style_.terminal;
  int colour_ = -1;
  int line_colour_ = -1;  // the colour last shown, which a line sink's lines carry
  bool coloured_ = false;
};

// A sink that writes everything at once to a file descriptor.
[[nodiscard]] Console::Sink FdSink(int fd);

}  // namespace romcarve

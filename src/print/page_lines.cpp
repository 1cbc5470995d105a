/*
 * Makes a console that hands its text to a callback, with the stream number put in front.
 */
#include "print/page_lines.h"

#include <string_view>
#include <utility>

namespace romcarve {

Console PageConsole(const PageLine& line) {
  ConsoleStyle style;
  style.terminal = true;
  style.colour = true;
  style.utf8 = true;
  // Both lambdas hold their own copy of `line`, so the console may outlive the caller's.
  return Console([line](int colour, std::string_view text) { line(1, colour, text); },
                 [line](int colour, std::string_view text) { line(2, colour, text); }, style);
}

}  // namespace romcarve

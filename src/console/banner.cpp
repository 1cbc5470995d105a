/*
 * Prints a fixed banner through the caller's console, setting a colour ahead of the lines meant to
 * have it, so the order of the calls matters.
 */
#include "console/banner.h"

#include <string>
#include <string_view>

namespace romcarve {

namespace {

constexpr std::string_view kTitle =
    "ROMCARVE -- carves drive firmware out of updaters, exact to every byte";
constexpr std::string_view kVersion = "              Version 2.5 released. Enjoy wider support!";
constexpr std::string_view kWhatItDoes =
    "Finds the firmware image inside a CD writer updater and writes it raw.";
constexpr std::string_view kHowToUse =
    "Usage: ROMCARVE <exefile> <epromfile>         Credits: ROMCARVE /thanx";
constexpr std::string_view kFreeware = " I do not make anything else than FREEWARE.  Enjoy! ";

// Checked when compiling, because an edit to the wording that changes a length would break the
// common width of 70 columns.
static_assert(kTitle.size() == 70 && kWhatItDoes.size() == 70 && kHowToUse.size() == 70);
// 14 blanks and 42 characters of text centre the version in 70 columns; the freeware line's 52
// reach 70 with nine quotation marks on each side.
static_assert(kVersion.size() == 56 && kFreeware.size() == 52);

}  // namespace

void PrintBanner(Console& console) {
  console.SetColor(palette::kWhite);
  console.PrintLine(kTitle);
  console.SetColor(palette::kBrown);
  console.PrintLine(kVersion);
  console.SetColor(palette::kGreen);
  console.PrintLine(kWhatItDoes);
  console.PrintLine(kHowToUse);
  console.SetColor(palette::kBrown);
  // Code page 437 double angle quotation marks around the freeware line.
  console.PrintCp437Line(std::string(9, '\xAF') + std::string(kFreeware) + std::string(9, '\xAE'));
  console.SetColor(palette::kLightGrey);
  console.PrintLine("");
}

}  // namespace romcarve

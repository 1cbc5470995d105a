/*
 * Prints the thanks screen as fixed lines sent one by one to the console it is given, changing the
 * palette colour between the groups; the contributors sit in a table that is printed in its own
 * order.
 */
#include "console/credits.h"

#include <array>
#include <string_view>

namespace romcarve {

namespace {

// The size is spelled out: a ninth line does not compile until it is raised, and a size above the
// number of lines prints blank ones.
constexpr std::array<std::string_view, 8> kContributors = {
    "  Beta testers, who flash what it writes .... testers@romcarve.example",
    "  Owners who sent updater samples ........... samples@romcarve.example",
    "  Archivists of old drive updates ........... archive@romcarve.example",
    "  Translators of the documentation .......... i18n@romcarve.example",
    "  Packagers for many systems ................ packages@romcarve.example",
    "  Reporters of bugs and crashes ............. bugs@romcarve.example",
    "  Moderators of the drive modding boards .... forum@romcarve.example",
    "  Reviewers of code and patches: review@romcarve.example, dev@romcarve.example",
};

}  // namespace

void ShowCredits(Console& console) {
  console.ClearScreen();
  console.SetColor(palette::kWhite);
  console.PrintLine("");
  console.PrintLine("****************************** CREDITS ******************************");
  console.SetColor(palette::kLightGrey);
  console.PrintLine("This software has been developed with valuable help from these people:");
  console.SetColor(palette::kLightCyan);
  for (const auto line : kContributors) console.PrintLine(line);
  console.SetColor(palette::kLightGreen);
  console.PrintLine("...and all the other unknown PC modders!");
  console.PrintLine(" ");
  console.PrintLine("New: Support for some LSC-##### writers!");
  // Text that follows starts in light grey, as after PrintUsage.
  console.SetColor(palette::kLightGrey);
}

}  // namespace romcarve

/*
 * Turns a failure into text for the user and an exit status for the caller. A failed run gets the
 * coloured error line and the usage on standard output, then one plain line on standard error; a
 * lost standard output is told on standard error alone. Both reporters return the number they
 * printed, or 0 when no output was lost.
 */
#include "console/error_report.h"

#include <string>

#include "files/names.h"

namespace romcarve {

void PrintUsage(Console& console) {
  console.SetColor(palette::kRed);
  console.PrintLine("Parameters: ROMCARVE <exefile> <epromfile>");
  console.PrintLine("The operation is done immediately and any existing file is overwritten.");
  console.PrintLine("No file is overwritten, if the source file didn't contain a valid firmware.");
  console.SetColor(palette::kLightRed);
  console.PrintLine("Use the /thanx parameter to display credits!");
  console.SetColor(palette::kLightGrey);
}

int ReportErrorAndUsage(Console& console, const RunError& error) {
  const int number = static_cast<int>(error.number());
  console.SetColor(palette::kRed);
  console.PrintLine("Error" + NumberText(number) + " has occured. ");
  console.PrintLine("");
  PrintUsage(console);

  std::string diagnostic = "romcarve: error " + std::to_string(number) + ": ";
  // An error about no particular name drops the subject together with its colon.
  if (!error.subject().empty()) diagnostic += Visible(error.subject()) + ": ";
  diagnostic += Visible(error.reason());
  console.Diagnostic(diagnostic);
  return number;
}

int ReportLostOutput(Console& console) {
  const int error = console.OutputError();
  if (error == 0) return 0;
  const RunError lost = ErrorFromErrno(error, "standard output");
  // Keeps subject and reason but folds every number other than kDiskFull into kDeviceError.
  const RunError reported(
      lost.number() == ErrorNumber::kDiskFull ? ErrorNumber::kDiskFull : ErrorNumber::kDeviceError,
      lost.subject(), lost.reason());
  console.Diagnostic("romcarve: error " + std::to_string(static_cast<int>(reported.number())) +
                     ": " + reported.subject() + ": " + reported.reason());
  return static_cast<int>(reported.number());
}

}  // namespace romcarve

/*
 * Words the advice and failure reports that go to standard error, and quotes names so that a
 * suggested command can be pasted into a shell. ReportFailure also turns a failure into the exit
 * status its caller passes on.
 */
#include "print/diagnostics.h"

#include "console/error_report.h"
#include "files/names.h"
#include "report/exit_status.h"

namespace romcarve {

// Silent when all ten pieces were saved, since another target name would not have allowed more.
void PrintHints(Console& console, const Outcome& outcome) {
  // Ten names are there unless the name given already ends in a digit.
  if (outcome.end == RunEnd::kTooManyPieces && outcome.pieces_saved < 10) {
    console.Diagnostic("romcarve: the numbered names ran out at " +
                       Visible(outcome.names_ran_out_at) +
                       ": a target name whose last character is no digit allows ten pieces");
  }
}

std::string ShellQuoted(const std::string& name) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/+=:,@%";
  // An empty name must not pass as plain: it falls through to '' and so remains an argument.
  if (!name.empty() && name.find_first_not_of(kPlain) == std::string::npos) return name;
  if (HoldsControl(name)) {
    std::string quoted = "$'";
    for (const char c : Visible(name, VisibleFor::kShell))
      quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
    return quoted + "'";
  }
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string UnpackByHandText(std::string_view archive) {
  std::string text = "7z x ";
  text += archive;
  text += ", which asks for it, or unzip -P PASSWORD ";
  text += archive;
  text += " for a zip";
  return text;
}

void PrintSwappedOutdirHint(Console& console, const std::string& outdir,
                            std::span<const std::string> paths) {
  std::string line = "romcarve: OUTDIR comes first, and " + ShellQuoted(outdir) +
                     " holds updaters while no PATH exists; ";
  // With one PATH the two names can simply change places: OUTDIR `updaters` and PATH `out` give
  // `--batch out updaters`. Otherwise no single name can be picked, and the word OUTDIR stands in.
  if (paths.size() == 1) {
    line += "romcarve --batch " + ShellQuoted(paths.front()) + " " + ShellQuoted(outdir) +
            " may be what was meant";
  } else {
    line += "romcarve --batch OUTDIR " + ShellQuoted(outdir) + " may be what was meant";
  }
  console.Diagnostic(line);
}

int ReportFailure(Console& console, const Failure& failure) {
  // An error number takes precedence over a diagnostic. A failure with neither prints nothing but
  // still yields its exit status.
  if (failure.error) return ReportErrorAndUsage(console, *failure.error);
  if (!failure.diagnostic.empty()) console.Diagnostic(Visible(failure.diagnostic));
  return ExitStatus(failure);
}

}  // namespace romcarve

#pragma once

namespace romcarve {

struct Outcome;
struct Failure;
struct SourceEntry;

namespace exit_status {

// Besides these, the error report exits with its error number (6 and up).
inline constexpr int kExtracted = 0;
inline constexpr int kNothingExtracted = 1;
inline constexpr int kExtractedWithWarning = 2;
inline constexpr int kInternalError = 3;
// A command line with an option that is none of ours, as getopt tools exit.
inline constexpr int kUsage = 2;

}  // namespace exit_status

[[nodiscard]] int ExitStatus(const Outcome& outcome);
[[nodiscard]] int ExitStatus(const Failure& failure);
// The exit status a single run on the entry ends with.
[[nodiscard]] int StatusOf(const SourceEntry& entry);

}  // namespace romcarve

// Scratch directories, a runner for the romcarve binary and readers of what it printed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace romcarve::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // `name` is relative to the directory; missing parent directories are made.
  std::filesystem::path Write(std::string_view name, const Bytes& bytes) const;
  std::filesystem::path Write(std::string_view name, std::string_view text) const;
  Bytes Read(std::string_view name) const;
  std::string ReadText(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Sets both timestamps far into the past, so that any write shows in the mtime even on file
// systems with coarse timestamps.
void Backdate(const std::filesystem::path& file);

// What a test compares before and after a run: the kind of entry, and for regular files the
// content and the modification time to the nanosecond.
struct FileState {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  Bytes bytes;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileState&) const = default;
};
void PrintTo(const FileState& state, std::ostream* os);

FileState CaptureFile(const std::filesystem::path& file);
// Every entry below `root` by its relative path. Symbolic links are not followed, FIFOs are
// not opened, directories are recorded without their timestamps.
std::map<std::string, FileState> CaptureTree(const std::filesystem::path& root);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number when the process was killed
  bool timed_out = false;
  std::int64_t peak_rss_kib = 0;  // the largest resident set the process had
  double cpu_seconds = 0;         // user and system time it took: its work, whatever the load
};

inline constexpr std::chrono::milliseconds kRunTimeout{30000};

// Runs `binary` with `args` in `cwd`: standard input /dev/null, standard output and error
// captured. The environment is this process's without NO_COLOR; each "K=V" of `extra_env`
// replaces any K already there, and a "K" alone removes K. A process still running after
// `timeout` is killed with SIGKILL.
RunResult RunProgram(const std::filesystem::path& binary, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::vector<std::string>& extra_env = {},
                     std::chrono::milliseconds timeout = kRunTimeout);

// The same with standard output on a raw pseudo-terminal (no newline translation), so the
// program sees a terminal of 80 by 24, with TERM=xterm unless `extra_env` says otherwise.
// Standard error stays a pipe.
RunResult RunProgramInPty(const std::filesystem::path& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::vector<std::string>& extra_env = {},
                          std::chrono::milliseconds timeout = kRunTimeout);

// With standard output on `out_fd`, which the caller keeps; standard error captured.
RunResult RunProgramWithOutputTo(const std::filesystem::path& binary,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd, int out_fd,
                                 std::chrono::milliseconds timeout = kRunTimeout);

// With standard error on a raw pseudo-terminal of `columns` by 24 and standard output a pipe.
RunResult RunProgramWithErrorInPty(const std::filesystem::path& binary,
                                   const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd, int columns,
                                   std::chrono::milliseconds timeout = kRunTimeout);

// For a test's own fork of a program: BoundToTheTest in the child before exec (false: give up, the
// test program is gone), StartedByTheTest in the parent with its pid. The program then ends with
// its test however the test ends, as every program the harness starts does.
bool BoundToTheTest(pid_t parent, bool new_session = false);
void StartedByTheTest(pid_t pid);

// Starts `program` with `args` in `cwd`, its three standard streams on /dev/null, and returns at
// once: for a test that signals the process or watches what it does while it runs. The caller
// waits for it.
pid_t StartSilently(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd);

#ifdef ROMCARVE_BINARY
inline pid_t StartBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return StartSilently(ROMCARVE_BINARY, args, cwd);
}

inline RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const std::vector<std::string>& extra_env = {},
                           std::chrono::milliseconds timeout = kRunTimeout) {
  return RunProgram(ROMCARVE_BINARY, args, cwd, extra_env, timeout);
}

// The six banner lines every extraction run starts with, as the binary prints them redirected
// with `extra_env`.
inline std::string BannerWith(const std::vector<std::string>& extra_env) {
  TempDir dir;
  const std::string out = RunBinary({}, dir.path(), extra_env).out;
  std::size_t end = 0;
  for (int line = 0; line < 6 && end != std::string::npos; ++line) {
    end = out.find("\r\n", end);
    if (end != std::string::npos) end += 2;
  }
  return end == std::string::npos ? out : out.substr(0, end);
}

// In the environment of the tests, whose locale chooses the banner's bytes.
inline const std::string& Banner() {
  static const std::string banner = BannerWith({});
  return banner;
}

// In the C locale, whose banner holds the code page 437 bytes.
inline const std::string& CBanner() {
  static const std::string banner = BannerWith({"LANG=C", "LC_ALL=C"});
  return banner;
}

inline RunResult RunInPty(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::vector<std::string>& extra_env = {},
                          std::chrono::milliseconds timeout = kRunTimeout) {
  return RunProgramInPty(ROMCARVE_BINARY, args, cwd, extra_env, timeout);
}
#endif

// A console whose output and standard error go into `out` and `err`, of the redirected form unless
// `style` says otherwise.
Console CapturingConsole(std::string& out, std::string& err, ConsoleStyle style = {});

// Each line followed by "\r\n", as redirected output ends its lines.
std::string Crlf(std::initializer_list<std::string_view> lines);

// The lines of `text`, each without its `eol`; a last piece without `eol` is kept as a line.
std::vector<std::string> SplitLines(std::string_view text, std::string_view eol = "\r\n");

// Redirected output: no ESC byte, and every line, the last included, ended by CR LF.
::testing::AssertionResult IsRedirectedForm(std::string_view out);

// Terminal output taken apart: text and SGR foreground colour of each line.
inline constexpr int kDefaultColour = -1;

struct TerminalLine {
  std::string text;             // the printed bytes, escape sequences removed
  int colour = kDefaultColour;  // SGR foreground code of the text; for an empty line, at its end
  bool one_colour = true;       // false when the colour changes within the text
};

struct TerminalOutput {
  std::vector<TerminalLine> lines;     // split at "\n"; trailing text without "\n" is a line too
  std::vector<std::string> sequences;  // every escape sequence, in order
  bool has_carriage_return = false;
};

TerminalOutput ParseTerminal(std::string_view out);

}  // namespace romcarve::test

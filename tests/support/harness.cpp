#include "support/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace romcarve::test {
namespace fs = std::filesystem;

namespace {

// Reads errno on entry, so it has to follow the failing call directly, before anything else can
// change errno.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor; closing twice or closing -1 is harmless.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  // Closes the descriptor already held before taking the new one, so reuse leaks nothing. Do not
  // pass the number already held: it would be closed and then kept.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 is also a signal: Collect takes a source whose get() is negative as ended.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// With O_CLOEXEC the child's inherited copies of both ends vanish at execve. The copies dup2 makes
// do not carry the flag, so the program sees the pipe only as its standard streams.
void MakePipe(Fd& read_end, Fd& write_end) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) ThrowErrno("pipe2");
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
}

// For descriptors whose creating call takes no close-on-exec flag, as with openpty. The flags are
// read first so that others already set are kept.
void SetCloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) ThrowErrno("fcntl");
}

// Without a '=' find gives npos and the whole entry is the key, so "TERM=xterm" and a bare "TERM"
// both yield "TERM".
std::string_view KeyOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Later entries of `extra_env` win over earlier ones.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Dropped so that the shell running the tests cannot change the program's colours. A test that
    // wants NO_COLOR passes it in `extra_env`, which is applied afterwards.
    if (KeyOf(*entry) != "NO_COLOR") env.emplace_back(*entry);
  }
  for (const std::string& extra : extra_env) {
    // Every entry with the same key goes before the new one is added. For example "TERM=a",
    // "TERM=b" leaves only TERM=b, and a bare "TERM" has no '=' and so ends as a plain removal.
    std::erase_if(env, [&](const std::string& e) { return KeyOf(e) == KeyOf(extra); });
    if (extra.find('=') != std::string::npos) env.push_back(extra);
  }
  return env;
}

// execve wants mutable, null-terminated arrays; they point into `storage`.
std::vector<char*> CStrings(std::vector<std::string>& storage) {
  // `storage` must outlive the result and stay unchanged. Even moving a short string can move its
  // characters, which would leave these pointers dangling.
  std::vector<char*> result;
  result.reserve(storage.size() + 1);
  for (std::string& s : storage) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Plain numbers, not owned: Spawn closes none of them in the parent, and Run or its caller does
// that.
struct ChildFds {
  int in;
  int out;
  int err;
  bool controlling_tty;  // make `out` the child's controlling terminal
};

// Every program a test starts is in a process group of its own, killed when it dies (the
// parent-death signal), and, if still running when its test ends, however it ends, killed with
// its group then: no program of a test outlives it to load the machine.
std::mutex started_mutex;
std::set<pid_t> started;

void Started(pid_t pid) {
  const std::lock_guard lock(started_mutex);
  started.insert(pid);
}

void Reaped(pid_t pid) {
  const std::lock_guard lock(started_mutex);
  started.erase(pid);
}

class EndsWithItsTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::lock_guard lock(started_mutex);
    for (const pid_t pid : started) {
      int status = 0;
      // Reaped by the test itself: the number may be another process's by now.
      if (::waitpid(pid, &status, WNOHANG) < 0) continue;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    started.clear();
  }
};

const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndsWithItsTest);
  return true;
}();

// In the child, before exec: its own process group (a terminal's session already is one) and
// SIGKILL when the test program ends. False when the test program has already ended.
bool BindToTheTest(pid_t parent, bool new_session) {
  if (!new_session) ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return ::getppid() == parent;
}

pid_t Spawn(const fs::path& binary, const std::vector<std::string>& args, const fs::path& cwd,
            const std::vector<std::string>& extra_env, const ChildFds& fds) {
  std::vector<std::string> argv_storage{binary.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<std::string> env_storage = ChildEnvironment(extra_env);
  std::vector<char*> argv = CStrings(argv_storage);
  std::vector<char*> envp = CStrings(env_storage);
  const std::string program = binary.string();
  const std::string dir = cwd.string();

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (fds.controlling_tty) {
      ::setsid();
      ::ioctl(fds.out, TIOCSCTTY, 0);
    }
    if (!BindToTheTest(parent, fds.controlling_tty)) ::_exit(125);
    if (::dup2(fds.in, STDIN_FILENO) < 0 || ::dup2(fds.out, STDOUT_FILENO) < 0 ||
        ::dup2(fds.err, STDERR_FILENO) < 0) {
      ::_exit(125);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (!fds.controlling_tty) ::setpgid(pid, pid);
  Started(pid);
  return pid;
}

int WaitForExit(pid_t pid, RunResult* result = nullptr) {
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) ThrowErrno("wait4");
  }
  Reaped(pid);
  if (result != nullptr) {
    result->peak_rss_kib = usage.ru_maxrss;
    const auto seconds = [](const timeval& time) {
      return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    result->cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads `out` and `err` to their ends, both at once so that neither pipe fills up and stalls
// the child. A pseudo-terminal master reports the closed slave as EIO rather than EOF.
void Collect(pid_t pid, Fd& out, Fd& err, std::chrono::milliseconds timeout, RunResult& result) {
  using Clock = std::chrono::steady_clock;
  // The limit is against a hang, so a run under an emulator, many times slower, may ask for a
  // multiple of it with ROMCARVE_TEST_TIMEOUT_SCALE.
  static const long scale = [] {
    const char* given = std::getenv("ROMCARVE_TEST_TIMEOUT_SCALE");
    return std::max(1L, given == nullptr ? 1L : std::strtol(given, nullptr, 10));
  }();
  auto deadline = Clock::now() + timeout * scale;
  std::array<char, 65536> buffer{};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<Fd*, 2> sources{&out, &err};

  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    std::array<std::size_t, 2> which{};
    for (std::size_t i = 0; i < 2; ++i) {
      if (sources[i]->get() < 0) continue;
      polled[count] = pollfd{sources[i]->get(), POLLIN, 0};
      which[count] = i;
      ++count;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (result.timed_out) break;  // killed, and still nothing closed its end: give up
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      deadline = Clock::now() + std::chrono::seconds(5);
      continue;
    }
    const int ready = ::poll(polled.data(), count, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (polled[k].revents == 0) continue;
      const std::size_t i = which[k];
      const ssize_t n = ::read(sources[i]->get(), buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        sources[i]->Close();
      }
    }
  }
  out.Close();
  err.Close();
}

// Where the child's standard output or error goes: a pipe or a raw pseudo-terminal of `columns`
// by 24, which the harness reads, or a descriptor of the caller's, which it leaves alone.
struct Stream {
  // `columns` counts only for kPty and `fd` only for kCallers.
  enum Kind { kPipe, kPty, kCallers };
  Kind kind = kPipe;
  int columns = 80;
  int fd = -1;
};

// One stream opened: the end the child writes to, and the one the harness reads (none for the
// caller's descriptor).
struct Channel {
  // `child` is the number handed to Spawn and is not owned. For a caller's descriptor both Fd
  // members stay at -1, which is why destroying the channel leaves that descriptor open.
  Fd read;
  Fd child_owned;
  int child = -1;
};

void Open(const Stream& stream, Channel& channel) {
  if (stream.kind == Stream::kCallers) {
    channel.child = stream.fd;
    return;
  }
  if (stream.kind == Stream::kPipe) {
    MakePipe(channel.read, channel.child_owned);
  } else {
    // Raw mode turns output processing off. Otherwise the terminal would turn "\n" into "\r\n" and
    // hide which bytes the program wrote.
    termios raw{};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(stream.columns);
    int master_fd = -1;
    int slave_fd = -1;
    if (::openpty(&master_fd, &slave_fd, nullptr, &raw, &size) != 0) ThrowErrno("openpty");
    // Both ends get an owner before SetCloexec can throw, so a failure there still closes them.
    channel.read.Reset(master_fd);
    channel.child_owned.Reset(slave_fd);
    SetCloexec(master_fd);
    SetCloexec(slave_fd);
  }
  channel.child = channel.child_owned.get();
}

// Runs `binary` on standard input /dev/null with its output and error where `out` and `err` say;
// a pseudo-terminal on standard output becomes its controlling terminal.
RunResult Run(const fs::path& binary, const std::vector<std::string>& args, const fs::path& cwd,
              const std::vector<std::string>& env, const Stream& out, const Stream& err,
              std::chrono::milliseconds timeout) {
  Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) ThrowErrno("open /dev/null");
  Channel out_channel;
  Channel err_channel;
  Open(out, out_channel);
  Open(err, err_channel);
  const pid_t pid =
      Spawn(binary, args, cwd, env,
            {in.get(), out_channel.child, err_channel.child, out.kind == Stream::kPty});
  // Only the child may hold its ends, or the harness never sees them close.
  out_channel.child_owned.Close();
  err_channel.child_owned.Close();
  RunResult result;
  Collect(pid, out_channel.read, err_channel.read, timeout, result);
  result.status = WaitForExit(pid, &result);
  return result;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be made in the root.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/romcarve-test-XXXXXX";
  // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp " + pattern);
  path_ = pattern;
}

// Errors go into `ec` and are dropped, since a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave a directory without write permission; removal needs it back.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test a link to a directory outside the
    // tree would have its target's permissions changed. The bits are added before increment opens
    // the directory to descend into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::Write(std::string_view name, const Bytes& bytes) const {
  return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

fs::path TempDir::Write(std::string_view name, std::string_view text) const {
  // An absolute `name` would replace path_ altogether, so callers have to pass a relative one.
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the check, because buffered bytes may reach the disk only here and a full disk
  // would otherwise go unnoticed.
  stream.close();
  if (!stream) throw std::runtime_error("cannot write " + file.string());
  return file;
}

Bytes TempDir::Read(std::string_view name) const {
  const std::string text = ReadText(name);
  return Bytes(text.begin(), text.end());
}

std::string TempDir::ReadText(std::string_view name) const {
  const fs::path file = path_ / name;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + file.string());
  // Stream buffer iterators take each byte as it is; formatted reading would skip white space.
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void Backdate(const fs::path& file) {
  const std::array<timespec, 2> times{timespec{1000000000, 0}, timespec{1000000000, 0}};
  // Sets access and modification time alike. With AT_SYMLINK_NOFOLLOW a link gets the old time
  // itself and its target keeps its own.
  if (::utimensat(AT_FDCWD, file.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) != 0) {
    ThrowErrno("utimensat " + file.string());
  }
}

// GoogleTest calls this to show a value in a failed comparison. Only the byte count is printed, so
// states of equal size that differ in content look alike.
void PrintTo(const FileState& state, std::ostream* os) {
  *os << "{type " << static_cast<int>(state.type) << ", " << state.bytes.size() << " bytes, mtime "
      << state.mtime_sec << "." << state.mtime_nsec << "}";
}

FileState CaptureFile(const fs::path& file) {
  FileState state;
  // symlink_status does not follow links, and a missing file gives the type not_found instead of
  // throwing.
  state.type = fs::symlink_status(file).type();
  // Leaves before anything is opened: opening a FIFO for reading would block until a writer came.
  if (state.type != fs::file_type::regular) return state;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) ThrowErrno("lstat " + file.string());
  state.mtime_sec = info.st_mtim.tv_sec;
  state.mtime_nsec = info.st_mtim.tv_nsec;
  std::ifstream stream(file, std::ios::binary);
  state.bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  return state;
}

std::map<std::string, FileState> CaptureTree(const fs::path& root) {
  std::map<std::string, FileState> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree[fs::relative(entry.path(), root).generic_string()] = CaptureFile(entry.path());
  }
  return tree;
}

RunResult RunProgram(const fs::path& binary, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::vector<std::string>& extra_env,
                     std::chrono::milliseconds timeout) {
  return Run(binary, args, cwd, extra_env, {}, {}, timeout);
}

RunResult RunProgramInPty(const fs::path& binary, const std::vector<std::string>& args,
                          const fs::path& cwd, const std::vector<std::string>& extra_env,
                          std::chrono::milliseconds timeout) {
  // A terminal of a known kind, whatever terminal (or none) the tests run on.
  std::vector<std::string> env{"TERM=xterm"};
  // Added after the default, so a TERM of the caller wins, and a bare "TERM" removes it
  // altogether.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return Run(binary, args, cwd, env, {Stream::kPty, 80}, {}, timeout);
}

RunResult RunProgramWithOutputTo(const fs::path& binary, const std::vector<std::string>& args,
                                 const fs::path& cwd, int out_fd,
                                 std::chrono::milliseconds timeout) {
  return Run(binary, args, cwd, {}, {Stream::kCallers, 0, out_fd}, {}, timeout);
}

RunResult RunProgramWithErrorInPty(const fs::path& binary, const std::vector<std::string>& args,
                                   const fs::path& cwd, int columns,
                                   std::chrono::milliseconds timeout) {
  // The terminal here is not the child's controlling one, since Run asks for that only when
  // standard output is the pseudo-terminal.
  return Run(binary, args, cwd, {}, {}, {Stream::kPty, columns}, timeout);
}

std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// "a\r\nb" and "a\r\nb\r\n" both give {"a", "b"}, "\r\n\r\n" gives two empty lines and an empty
// text none. `eol` must not be empty, or `text` would never get shorter.
std::vector<std::string> SplitLines(std::string_view text, std::string_view eol) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(eol);
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + eol.size());
  }
  return lines;
}

::testing::AssertionResult IsRedirectedForm(std::string_view out) {
  if (const std::size_t esc = out.find('\x1b'); esc != std::string_view::npos) {
    return ::testing::AssertionFailure() << "ESC byte at offset " << esc;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool cr = out[i] == '\r';
    const bool lf = out[i] == '\n';
    // Looks back from each LF and forward from each CR, so a bare one of either kind is reported
    // with its offset.
    if (lf && (i == 0 || out[i - 1] != '\r')) {
      return ::testing::AssertionFailure() << "LF without CR at offset " << i;
    }
    if (cr && (i + 1 == out.size() || out[i + 1] != '\n')) {
      return ::testing::AssertionFailure() << "CR without LF at offset " << i;
    }
  }
  // Stray CR and LF are ruled out by now, so what fails here is text that simply stops, such as
  // "abc". Empty output passes.
  if (!out.empty() && !out.ends_with("\r\n")) {
    return ::testing::AssertionFailure() << "last line is not ended by CR LF";
  }
  return ::testing::AssertionSuccess();
}

namespace {

// Applies the parameters of one SGR sequence to the foreground colour.
int ApplySgr(std::string_view params, int colour) {
  // "ESC[m" without parameters is a full reset, the same as code 0.
  if (params.empty()) return kDefaultColour;
  while (true) {
    const std::size_t end = params.find(';');
    const std::string_view field = params.substr(0, end);
    int code = 0;
    // Expects digits only: "31" goes through 3 to 31. An empty field stays 0 and so resets, as
    // terminals treat it.
    for (char c : field) code = code * 10 + (c - '0');
    if (code == 0 || code == 39) {
      colour = kDefaultColour;
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      // Codes outside these ranges, such as 1 for bold, leave the colour alone, so "1;31" ends as
      // 31.
      colour = code;
    } else if (code == 38) {
      return colour;  // extended colours are not ours; the rest of the sequence belongs to it
    }
    if (end == std::string_view::npos) return colour;
    params.remove_prefix(end + 1);
  }
}

}  // namespace

// A small state machine over the bytes, with `colour` carried across lines as a terminal does. For
// "ESC[31mabESC[0m\n" the line is "ab" with colour 31: its first byte fixed the colour, and the
// later reset touches no text.
TerminalOutput ParseTerminal(std::string_view out) {
  TerminalOutput result;
  int colour = kDefaultColour;
  TerminalLine line;
  bool line_has_text = false;
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '\x1b') {
      // A sequence opening with "ESC[" runs to its first byte from '@' to '~'; any other is ESC
      // and one byte. In "ESC[0m" the scan stops at 'm' and takes four bytes. One cut off by the
      // end of the output is kept as far as it goes.
      std::size_t end = i + 1;
      if (end < out.size() && out[end] == '[') {
        ++end;
        while (end < out.size() && (out[end] < '@' || out[end] > '~')) ++end;
      }
      end = std::min(end + 1, out.size());
      const std::string_view sequence = out.substr(i, end - i);
      result.sequences.emplace_back(sequence);
      // Three bytes, "ESC[m", is the shortest colour sequence. Taking off two bytes in front and
      // one behind leaves its parameters.
      if (sequence.size() >= 3 && sequence[1] == '[' && sequence.back() == 'm') {
        colour = ApplySgr(sequence.substr(2, sequence.size() - 3), colour);
      }
      i = end;
      continue;
    }
    if (c == '\r') {
      result.has_carriage_return = true;
    } else if (c == '\n') {
      // No byte has set the colour of an empty line, so it takes the one in force at its end.
      if (!line_has_text) line.colour = colour;
      result.lines.push_back(line);
      line = TerminalLine{};
      line_has_text = false;
    } else {
      if (!line_has_text) {
        line.colour = colour;
        line_has_text = true;
      } else if (line.colour != colour) {
        // `colour` of the line stays that of its first byte; only the flag records the change.
        line.one_colour = false;
      }
      line.text += c;
    }
    ++i;
  }
  // Escape sequences alone after the last "\n" do not make a line.
  if (line_has_text) result.lines.push_back(line);
  return result;
}

// The callbacks hold references, so `out` and `err` must outlive the console.
Console CapturingConsole(std::string& out, std::string& err, ConsoleStyle style) {
  return Console(
      [&out](std::string_view text) {
        out += text;
        return true;
      },
      [&err](std::string_view text) {
        err += text;
        return true;
      },
      style);
}

bool BoundToTheTest(pid_t parent, bool new_session) { return BindToTheTest(parent, new_session); }

void StartedByTheTest(pid_t pid) {
  if (pid <= 0) return;
  ::setpgid(pid, pid);
  Started(pid);
}

pid_t StartSilently(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd) {
  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BindToTheTest(parent, false)) ::_exit(125);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  StartedByTheTest(pid);
  return pid;
}

}  // namespace romcarve::test

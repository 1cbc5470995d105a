// Whatever it is given, the tool ends in a defined way, writes only copies of the source and
// never a mix of two runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;

// Every line an extraction run can print after its banner, as the text it starts and ends with
// (names and numbers stand between them).
struct LineForm {
  // A head that ends in a space also says that variable text follows it, even where the tail is
  // empty: "Reading " takes any name after it, while "Done OK." must be the whole line.
  std::string_view head;
  std::string_view tail;
};

// The pair of empty strings stands for an empty line. It has to fall under the exact comparison in
// IsOwnLine, as a prefix test with an empty head and tail would accept any line at all.
constexpr LineForm kOwnLines[] = {
    {"Reading ", ""},
    {"A working sequence with size of ", " B has been found."},
    {"Writing to ", ""},
    {"Done OK.", ""},
    {"No generic firmware for new CD writer by Lite-ON found.", ""},
    {"Now trying to search for some specific supported types.", ""},
    {"A piece of firmware has been saved to ", ""},
    {"This file appears to contain too many pieces of firmware. ", "better firmware file!"},
    {"BENQ or Similar Detected. Writing to ", ""},
    {"BENQ or Similar firmware is extracted. FileSize is ", ""},
    {"WARNING! File size ", " is not credible."},
    {"I do not recommend flashing this file. ", ""},
    {"You can e-mail me the exe file ", ""},
    {"Congratulations! The file is extracted.", ""},
    {" ", " binary files have been created."},
    {"Usually, the last one is the newest. But be very careful!", ""},
    {"I shall take no responsibility for any hardware damage!", ""},
    {"This happens when more CD-writers' revisions are supported", ""},
    {"by a single EXE file. A wrong choice shouldn't damage anything.", ""},
    {"The file ", " doesn't contain any Lite-ON Firmware. Sorry..."},
    {"The file ", " but it doesn't contain valid memory headers per 64 kB!"},
    {"The file ", " typical strings, but none of them fits to valid memory headers!"},
    {"Error ", " has occured. "},
    {"", ""},
    {"Parameters: ROMCARVE <exefile> <epromfile>", ""},
    {"The operation is done immediately and any existing file is overwritten.", ""},
    {"No file is overwritten, if the source file didn't contain a valid firmware.", ""},
    {"Use the /thanx parameter to display credits!", ""},
};

bool IsOwnLine(const std::string& line) {
  for (const LineForm& form : kOwnLines) {
    const bool exact = form.tail.empty() && !form.head.ends_with(' ');
    // The size test keeps head and tail from sharing characters. " binary files have been
    // created." starts with the head " " and ends with its 32-character tail, but at 32 characters
    // it is shorter than the 33 needed, so a line with no number is refused.
    if (exact ? line == form.head
              : line.size() >= form.head.size() + form.tail.size() && line.starts_with(form.head) &&
                    line.ends_with(form.tail)) {
      return true;
    }
  }
  return false;
}

// `from` must not exceed the haystack's size. An empty needle counts as found in a non-empty
// haystack, which is why IsCopyOfSource rules out empty data before it asks.
bool Contains(const Bytes& haystack, const Bytes& needle, std::size_t from = 0) {
  return std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(),
                     needle.begin(), needle.end()) != haystack.end();
}

// A written file is one contiguous range of the source, or a chain of whole blocks each from the
// source or zero-padded behind its end.
::testing::AssertionResult IsCopyOfSource(const Bytes& written, const Bytes& source) {
  if (!written.empty() && Contains(source, written)) return ::testing::AssertionSuccess();
  // An empty file is a failure too: a run with nothing to save should leave no file. Past this
  // test the size is a multiple of 16384, so the block iterators below stay within `written`.
  if (written.empty() || written.size() % 16384 != 0) {
    return ::testing::AssertionFailure() << "not a source range, " << written.size() << " bytes";
  }
  for (std::size_t at = 0; at < written.size(); at += 16384) {
    // The block is a copy because its trailing zeros are cut off before the search. If the source
    // ends 10000 bytes into a block and 6384 zeros pad it, the search is for those 10000 bytes at
    // most; the padding itself is nowhere in the source.
    Bytes block(written.begin() + static_cast<std::ptrdiff_t>(at),
                written.begin() + static_cast<std::ptrdiff_t>(at + 16384));
    while (!block.empty() && block.back() == 0) block.pop_back();
    // A block of nothing but zeros is empty by now and passes as padding. The others may lie at
    // any offset of the source, as a chain may jump about in it.
    if (!block.empty() && !Contains(source, block)) {
      return ::testing::AssertionFailure() << "block at " << at << " is not from the source";
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives the plain name and its nine numbered forms, ten in all: out.bin, then out.bi1 to out.bi9.
// The name must not be empty, since its last character is replaced.
std::set<std::string> NumberedNames(const std::string& name) {
  std::set<std::string> names = {name};
  std::string numbered = name;
  for (char digit = '1'; digit <= '9'; ++digit) {
    // Overwrites the same last character on each pass, so the digits don't pile up.
    numbered.back() = digit;
    names.insert(numbered);
  }
  return names;
}

// Checks one run of the tool on `source` (not copied: it must stay as it is).
void CheckRun(const fs::path& source, const TempDir& dir) {
  SCOPED_TRACE(source.string());
  struct stat before {};
  // An ASSERT in this helper leaves the helper alone; a sweep that calls it goes on with its next
  // file.
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  // The run's working directory is `dir`, so out.bin lands there, and a source outside it has to
  // be given by its absolute path.
  const RunResult run =
      RunBinary({source.string(), "out.bin"}, dir.path(), {}, std::chrono::milliseconds(60000));
  ASSERT_FALSE(run.timed_out);
  const std::set<int> statuses = {0, 1, 2, 52, 53, 55, 57, 61, 64, 67, 70, 75, 76};
  EXPECT_TRUE(statuses.count(run.status)) << "exit status " << run.status;
  // This has to be an ASSERT: the substr below would throw on output shorter than the banner.
  ASSERT_TRUE(run.out.starts_with(Banner()));
  for (const auto& line : SplitLines(run.out.substr(Banner().size()))) {
    EXPECT_TRUE(IsOwnLine(line)) << "unexpected line: " << line;
  }
  struct stat after {};
  ASSERT_EQ(::stat(source.c_str(), &after), 0);
  // Size and modification time stand in for a comparison of the contents; a rewrite with the same
  // length still shows in the time, compared down to the nanosecond.
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // `dir` must start out empty, because whatever is found in it is taken for the run's work. A
  // temporary file left behind fails here, as its name is not among the ten.
  const auto allowed = NumberedNames("out.bin");
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(allowed.count(entry.path().filename().string())) << entry.path();
    written.push_back(entry.path());
  }
  // Writing nothing is a valid end, and it spares reading the source, which the sweep allows to be
  // up to 16 MiB.
  if (written.empty()) return;
  std::ifstream in(source, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& file : written) {
    EXPECT_TRUE(IsCopyOfSource(dir.Read(file.filename().string()), bytes)) << file;
    fs::remove(file);
  }
}

// Real executables and libraries, Windows ones from wine's packages among them: bounded in
// count and size so that the sweep stays within a minute.
std::vector<fs::path> RealBinaries() {
  std::vector<fs::path> found;
  // A root that doesn't exist sets `error` and yields the end iterator, so it adds nothing and the
  // next root is tried.
  for (const char* root : {"/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/wine", "/usr/bin",
                           "/usr/lib/x86_64-linux-gnu"}) {
    std::error_code error;
    std::size_t from_root = 0;
    // The limit of 120 is per root, so a large directory can't crowd out the others; four roots
    // give 480 files at most.
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, error),
         end;
         it != end && from_root < 120; it.increment(error)) {
      if (error) break;
      // is_regular_file follows links, hence the second test: without it a link would bring in its
      // target once more under another name.
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      const auto size = it->file_size(error);
      if (error || size == 0 || size > (16u << 20)) continue;
      found.push_back(it->path());
      ++from_root;
    }
  }
  return found;
}

TEST(RealBinaries, EndInADefinedWayAndWriteOnlyCopies) {
  const auto binaries = RealBinaries();
  // Without a lower bound the sweep would pass on a machine where it found next to nothing to run.
  ASSERT_GE(binaries.size(), 100u);
  const auto begin = std::chrono::steady_clock::now();
  for (const auto& binary : binaries) {
    TempDir dir;
    CheckRun(binary, dir);
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin);
  std::printf("swept %zu real binaries in %.1f s\n", binaries.size(), seconds.count());
}

struct HostileCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there.
  std::string name;
  // A function rather than a list, because many cases first have to create a link, a FIFO or a
  // directory in the test's own directory, which doesn't exist yet when the table is built.
  std::function<std::vector<std::string>(const TempDir&)> arguments;
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in HostileCase's namespace;
// otherwise a failure would show the parameter as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileNames : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileNames, EndInADefinedErrorOrACorrectRun) {
  const HostileCase& c = GetParam();
  TempDir dir;
  // Written before c.arguments is called, as some cases copy this file or link to it. The piece
  // starts at offset 30000, which is no multiple of 16384.
  dir.Write("fw.exe",
            samples::Concat({samples::Filler(30000, 1), samples::SpecificPiece(1, 65536, 2),
                             samples::Filler(9, 3)}));
  const RunResult run =
      RunBinary(c.arguments(dir), dir.path(), {}, std::chrono::milliseconds(10000));
  // Tells a hang from a wrong status; the FIFO and /dev/zero cases are the likeliest to block or
  // read without end.
  ASSERT_FALSE(run.timed_out) << "hung";
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_TRUE(fs::exists(dir.path() / "fw.exe"));
}

using Args = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Table, HostileNames,
    ::testing::Values(HostileCase{"VeryLongSourceName",
                                  [](const TempDir&) {
                                    // Longer than Linux allows for a single name (255 bytes) and
                                    // for a whole path (4096).
                                    return Args{std::string(5000, 'a'), "o"};
                                  },
                                  64},
                      HostileCase{"VeryLongTargetPath",
                                  [](const TempDir&) {
                                    std::string deep;
                                    // 1500 times three characters make 4500, past the 4096 of a
                                    // Linux path, while each component stays short: here the total
                                    // length is what fails.
                                    for (int i = 0; i < 1500; ++i) deep += "dd/";
                                    return Args{"fw.exe", deep + "o.bin"};
                                  },
                                  64},
                      HostileCase{"ControlCharacterInTarget",
                                  [](const TempDir&) {
                                    return Args{"fw.exe", "o\x07.bin"};
                                  },
                                  64},
                      HostileCase{"NonUtf8Names",
                                  [](const TempDir& dir) {
                                    fs::copy_file(dir.path() / "fw.exe",
                                                  dir.path() / "f\xff\xfe.exe");
                                    // 0xFF and 0xFE occur nowhere in UTF-8, and 0xE9 would need
                                    // continuation bytes where "t" and "." stand. The run must
                                    // still succeed, so names have to pass through as plain bytes.
                                    return Args{"f\xff\xfe.exe", "\xe9t\xe9.bin"};
                                  },
                                  0},
                      HostileCase{"TargetIsADirectory",
                                  [](const TempDir& dir) {
                                    fs::create_directory(dir.path() / "sub");
                                    return Args{"fw.exe", "sub"};
                                  },
                                  75},
                      HostileCase{"TargetIsADanglingLink",
                                  [](const TempDir& dir) {
                                    // The link's target doesn't exist before the run, and the
                                    // expected status 0 means that this is no error.
                                    fs::create_symlink("made-by-link.bin",
                                                       dir.path() / "dangling.bin");
                                    return Args{"fw.exe", "dangling.bin"};
                                  },
                                  0},
                      HostileCase{"TargetLinksToTheSource",
                                  [](const TempDir& dir) {
                                    // A relative link resolves from its own directory, so link.bin
                                    // is fw.exe itself, and writing to it would destroy the
                                    // source.
                                    fs::create_symlink("fw.exe", dir.path() / "link.bin");
                                    return Args{"fw.exe", "link.bin"};
                                  },
                                  55},
                      HostileCase{"SourceIsAFifo",
                                  [](const TempDir& dir) {
                                    ::mkfifo((dir.path() / "pipe").c_str(), 0600);
                                    // Nothing opens the pipe for writing, so a plain blocking open
                                    // of it would wait until the time limit.
                                    return Args{"pipe", "o.bin"};
                                  },
                                  75},
                      HostileCase{"SourceIsDevZero",
                                  [](const TempDir&) {
                                    return Args{"/dev/zero", "o.bin"};
                                  },
                                  75},
                      HostileCase{"SourceIsALinkLoop",
                                  [](const TempDir& dir) {
                                    // Creating a link doesn't look at its target, so loop1 can
                                    // point to loop2 before that exists.
                                    fs::create_symlink("loop2", dir.path() / "loop1");
                                    fs::create_symlink("loop1", dir.path() / "loop2");
                                    return Args{"loop1", "o.bin"};
                                  },
                                  57}),
    [](const auto& tested) { return tested.param.name; });

// Two runs racing for one name: the name ends up holding one whole image, never a mix.
TEST(ConcurrentRuns, LeaveOneCompleteImage) {
  TempDir dir;
  // Both images have the same size, 2 MiB, so a mix of them would show in the bytes and not in the
  // length. The size also gives the two writers time to overlap.
  const Bytes first = samples::GenericImage(1 << 21, 1, 1);
  const Bytes second = samples::GenericImage(1 << 21, 1, 2);
  dir.Write("a.exe", samples::Concat({samples::Filler(20000, 3), first}));
  dir.Write("b.exe", samples::Concat({samples::Filler(20000, 4), second}));
  // same.bin stays between rounds: the first round creates it, the later four replace it.
  for (int round = 0; round < 5; ++round) {
    pid_t children[2];
    const char* sources[2] = {"a.exe", "b.exe"};
    for (int i = 0; i < 2; ++i) {
      // Taken before the fork, since getpid in the child would return the child's own id.
      const pid_t parent = ::getpid();
      children[i] = ::fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        // The child leaves by _exit, so that it neither flushes stdio buffers copied from the test
        // nor runs its exit handlers. 125, 126 and 127 tell the failed steps apart, and being
        // nonzero they fail the parent's check.
        if (!BoundToTheTest(parent)) ::_exit(125);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(ROMCARVE_BINARY, ROMCARVE_BINARY, sources[i], "same.bin", nullptr);
        ::_exit(127);
      }
      StartedByTheTest(children[i]);
    }
    // The waiting has a loop of its own: waiting right after each fork would run the two programs
    // one after the other, with no race.
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Bytes result = dir.Read("same.bin");
    EXPECT_TRUE(result == first || result == second) << "round " << round;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // The three are a.exe, b.exe and same.bin.
    EXPECT_EQ(entries, 3u) << "a temporary file was left";
  }
}

// The shell sets the limit on its own address space, in KiB, and exec hands it on to the program
// that takes the shell's place. The program's path arrives as $0 and the arguments as "$@", so
// none of them needs quoting.
RunResult RunWithMemoryLimit(std::int64_t kib, const std::vector<std::string>& arguments,
                             const fs::path& cwd) {
  std::vector<std::string> args = {
      "-c", "ulimit -v " + std::to_string(kib) + "; exec \"$0\" \"$@\"", ROMCARVE_BINARY};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return RunProgram("/bin/sh", args, cwd);
}

// Without memory for the first mapped piece of the source, nor then for the read-ahead ring, every
// mode ends in the error report of error 14, the list mode as the extraction does. The limit lies
// just above what the program needs to start, which depends on the libraries it loads.
TEST(OutOfMemory, EveryModeReportsError14) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a virtual memory limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Nested because a preprocessor that lacks __has_feature could not parse its use in the same
  // condition that tests for it.
  GTEST_SKIP() << "AddressSanitizer cannot run under a virtual memory limit";
#endif
#endif
  TempDir dir;
  Backdate(dir.Write("fw.exe",
                     samples::Concat({samples::Filler(1200000, 2), samples::SpecificPiece(1, 65536),
                                      samples::Filler(1200000, 3)})));
  const auto before = CaptureTree(dir.path());
  std::int64_t low = 1024;  // KiB in which it cannot start
  std::int64_t high = 1 << 20;
  // The search below relies on --version failing at `low` and working at `high`, here 1 GiB; this
  // checks the upper end before it starts.
  ASSERT_EQ(RunWithMemoryLimit(high, {"--version"}, dir.path()).status, 0);
  // Halves the 1047552 KiB between the bounds until 64 or fewer are left, which takes 14 runs.
  while (high - low > 64) {
    // The first middle is 524800. The conditional below yields a variable to assign to: a run that
    // works lowers `high` to the middle, one that fails raises `low`, so `high` stays a limit
    // under which the program has started.
    const std::int64_t middle = (low + high) / 2;
    (RunWithMemoryLimit(middle, {"--version"}, dir.path()).status == 0 ? high : low) = middle;
  }
  // A mapped piece, or the ring, alone takes more than this.
  const std::int64_t limit = high + 1024;

  const std::vector<std::vector<std::string>> modes = {{"fw.exe", "out.bin"},
                                                       {"--list", "fw.exe", "out.bin"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.front());
    const RunResult run = RunWithMemoryLimit(limit, mode, dir.path());
    EXPECT_EQ(run.status, 14);
    // Only the end is compared, as other lines may come before the report. The list mode ends its
    // lines in LF, the extraction in CR LF.
    EXPECT_TRUE(run.out.ends_with(mode.front() == "--list" ? ErrorReportInLf(14) : ErrorReport(14)))
        << run.out;
    std::string err = run.err;
    // Nor is there room to load libarchive, which the list mode says first.
    const std::string unloaded = "romcarve: archives are not looked inside: ";
    // Cuts through the first newline. With no newline, npos + 1 wraps to 0 and nothing is erased,
    // so the comparison below fails and shows the text.
    if (mode.front() == "--list" && err.starts_with(unloaded)) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, "romcarve: error 14: a working buffer cannot be allocated\n");
    // Neither mode may leave an out.bin or a temporary file, or change fw.exe.
    EXPECT_EQ(CaptureTree(dir.path()), before);
  }
}

}  // namespace
}  // namespace romcarve::test

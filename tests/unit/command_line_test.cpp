/*
 * Checks how arguments become names, requests and options. The split and credits tests first turn
 * an argument list into a command line with MakeCommandLine, so blanks and CRs inside an argument
 * take part in the result. ParseOptions works on the list itself and returns its problem as text
 * beside the values it parsed, whereas SplitCommandLine throws a RunError. The cases are mostly
 * tables, and each row is a fresh call that shares no state with the others.
 */
#include "console/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/options.h"
#include "files/error.h"

namespace romcarve {
namespace {

struct SplitCase {
  std::vector<std::string> arguments;
  std::string source;
  std::string target;
  std::string typed_source;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case, so it
// must stay in the namespace of SplitCase.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.source << " | " << c.target; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsAsTheCommandLineSays) {
  const auto& c = GetParam();
  const SplitNames names = SplitCommandLine(MakeCommandLine(c.arguments));
  // The shown names are expected in capitals, while the typed source keeps its case, which matters
  // where file names are case-sensitive.
  EXPECT_EQ(names.source.shown, c.source);
  EXPECT_EQ(names.target.shown, c.target);
  EXPECT_EQ(names.source.typed, c.typed_source);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        // One argument is split at its first blank, trimmed at both ends of the target.
        SplitCase{{"a.exe   b.bin   "}, "A.EXE", "B.BIN", "a.exe"},
        SplitCase{{"   a.exe b.bin"}, "A.EXE", "B.BIN", "a.exe"},
        SplitCase{{"A.EXE B C"}, "A.EXE", "B C", "A.EXE"},
        SplitCase{{"A.EXE "}, "A.EXE", "", "A.EXE"},
        // Several arguments: the first is the source whole, the rest the target.
        SplitCase{{"LTR 52327s.exe", "out.bin"}, "LTR 52327S.EXE", "OUT.BIN", "LTR 52327s.exe"},
        SplitCase{{"a.exe", "b", "c"}, "A.EXE", "B C", "a.exe"},
        SplitCase{{"a.exe", "  b.bin  "}, "A.EXE", "B.BIN", "a.exe"},
        SplitCase{{"fw.exe", ""}, "FW.EXE", "", "fw.exe"},
        // A CR ends the command line, also inside the first argument.
        SplitCase{{"a.exe b.bin\rjunk"}, "A.EXE", "B.BIN", "a.exe"}));

TEST(SplitCommandLine, WithoutABlankRaisesSix) {
  // What counts is the separator, not a non-empty target: "A.EXE " splits, but a tab is no blank
  // and blanks alone give no source. In the last case the CR ends the line at "a.e", so the second
  // argument is never reached.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"A.EXE"}, {"A.EXE\tB.BIN"}, {"   "}, {"a.e\rxe", "b.bin"}}) {
    try {
      (void)SplitCommandLine(MakeCommandLine(arguments));
      // Without this a call that returns normally would pass the test, since the number is checked
      // only in the handler.
      ADD_FAILURE() << "no error for " << arguments.size() << " arguments";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), ErrorNumber::kNoSecondParameter);
    }
  }
}

TEST(CreditsRequest, IsOnlyTheWholeParameterInAnyCase) {
  using Args = std::vector<std::string>;
  for (const Args& yes : {Args{"/thanx"}, Args{"/THANX"}, Args{"  /Thanx"}}) {
    EXPECT_TRUE(IsCreditsRequest(MakeCommandLine(yes))) << yes[0];
  }
  // Leading blanks are accepted above, but one trailing blank already makes it a different
  // parameter.
  for (const Args& no : {Args{"/thanx "}, Args{"/thanx", "x"}, Args{"/thanks"}, Args{}}) {
    // The message leaves out no[0], because the last list is empty and has no first element.
    EXPECT_FALSE(IsCreditsRequest(MakeCommandLine(no)));
  }
}

// A value is joined to its word or is the next argument; a word that only begins like one, or
// anything after --, is no option; the first problem met is the one told.
TEST(ParseOptions, TakesValuesJoinedOrApartAndTellsTheFirstProblem) {
  struct Case {
    std::vector<std::string> arguments;
    // 0 stands both for a -j not given and for one whose value was refused.
    int jobs;
    std::int64_t max_member;
    std::vector<std::string> operands;
    std::string problem;
  };
  const std::string jobs_problem = "-j needs a number of workers from 1 to 64";
  const std::string size_problem =
      "--max-member needs a size: bytes, or a number with K, M, G or T";
  const std::int64_t deflt = kDefaultMaxMember;
  // A problem does not stop the parse: "-j65" leaves jobs at 0 but still collects both operands,
  // and in the last row jobs is 2 although -j is refused there. With "-x", "--force" and "-n" in
  // one list, only "-x" is told.
  const std::vector<Case> cases = {
      {{"--batch", "-j4", "out", "p"}, 4, deflt, {"out", "p"}, ""},
      {{"--batch", "-j", "64", "out", "p"}, 64, deflt, {"out", "p"}, ""},
      {{"--batch", "-j65", "out", "p"}, 0, deflt, {"out", "p"}, jobs_problem},
      {{"--batch", "out", "p", "-j"}, 0, deflt, {"out", "p"}, jobs_problem},
      {{"--list", "--max-member=4K", "f"}, 0, 4096, {"f"}, ""},
      {{"--list", "--max-member", "2M", "f"}, 0, 2 << 20, {"f"}, ""},
      {{"--list", "--max-member=", "f"}, 0, deflt, {"f"}, size_problem},
      {{"--list", "--max-memberX", "f"}, 0, deflt, {"f"}, "unknown option '--max-memberX'"},
      {{"--", "-j4", "-"}, 0, deflt, {"-j4", "-"}, ""},
      {{"-x", "--force", "-n", "a", "b"}, 0, deflt, {"a", "b"}, "unknown option '-x'"},
      {{"--list", "-j2", "f"}, 2, deflt, {"f"}, ""},
      {{"-j2", "f"}, 2, deflt, {"f"}, "-j goes with --batch or --list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedOptions parsed = ParseOptions(c.arguments);
    EXPECT_EQ(parsed.options.jobs, c.jobs);
    EXPECT_EQ(parsed.options.max_member, c.max_member);
    EXPECT_EQ(parsed.options.operands, c.operands);
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST(NumberText, IsABlankAndTheDigits) {
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(53), " 53");
  EXPECT_EQ(NumberText(65536), " 65536");
  // The braces make the shifted value 64 bits wide; a plain 1 is an int, too narrow for a shift by
  // 33. The result also lies beyond 32 bits.
  EXPECT_EQ(NumberText(std::int64_t{1} << 33), " 8589934592");
}

}  // namespace
}  // namespace romcarve

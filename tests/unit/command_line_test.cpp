#include "console/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "files/error.h"

namespace romcarve {
namespace {

struct SplitCase {
  std::vector<std::string> arguments;
  std::string source;
  std::string target;
  std::string typed_source;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.source << " | " << c.target; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsAsTheCommandLineSays) {
  const auto& c = GetParam();
  const SplitNames names = SplitCommandLine(MakeCommandLine(c.arguments));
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
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"A.EXE"}, {"A.EXE\tB.BIN"}, {"   "}, {"a.e\rxe", "b.bin"}}) {
    try {
      (void)SplitCommandLine(MakeCommandLine(arguments));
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
  for (const Args& no : {Args{"/thanx "}, Args{"/thanx", "x"}, Args{"/thanks"}, Args{}}) {
    EXPECT_FALSE(IsCreditsRequest(MakeCommandLine(no)));
  }
}

TEST(NumberText, IsABlankAndTheDigits) {
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(53), " 53");
  EXPECT_EQ(NumberText(65536), " 65536");
  EXPECT_EQ(NumberText(std::int64_t{1} << 33), " 8589934592");
}

}  // namespace
}  // namespace romcarve

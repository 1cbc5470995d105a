// The examples of the README and the guides are run as printed: each ```console block is a
// session in an empty directory, its `$ ` lines the commands and the lines under each one what
// that command prints, standard output and error together.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace romcarve::test {
namespace {

struct Step {
  std::string command;
  std::string expected;
};

struct Session {
  std::string where;  // file and line, for the failure message
  std::vector<Step> steps;
};

std::vector<Session> Sessions(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Session> sessions;
  std::string line;
  bool inside = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!inside) {
      if (line == "```console") {
        inside = true;
        sessions.push_back({file.filename().string() + ":" + std::to_string(number), {}});
      }
      continue;
    }
    if (line == "```") {
      inside = false;
    } else if (line.starts_with("$ ")) {
      sessions.back().steps.push_back({line.substr(2), {}});
    } else if (!sessions.back().steps.empty()) {
      sessions.back().steps.back().expected += line + "\n";
    }
  }
  return sessions;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(Docs, EveryConsoleExampleRunsAsPrinted) {
#ifdef ROMCARVE_WINDOWS_BINARY
  GTEST_SKIP() << "the examples are Linux sessions";
#endif
  const std::filesystem::path source = ROMCARVE_SOURCE_DIR;
  std::vector<std::filesystem::path> files = {source / "README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(source / "doc")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  const std::string path = std::filesystem::path(ROMCARVE_BINARY).parent_path().string() + ":" +
                           std::filesystem::path(ROMCARVE_MAKE_SAMPLE).parent_path().string() +
                           ":/usr/bin:/bin";
  int steps = 0;
  for (const auto& file : files) {
    for (const Session& session : Sessions(file)) {
      SCOPED_TRACE(session.where);
      TempDir dir;
      for (const Step& step : session.steps) {
        SCOPED_TRACE(step.command);
        const RunResult run = RunProgram("/bin/sh", {"-c", "{ " + step.command + "\n} 2>&1"},
                                         dir.path(), {"PATH=" + path, "LC_ALL=C.UTF-8", "TERM"});
        EXPECT_EQ(WithoutCarriageReturns(run.out), step.expected);
        ++steps;
      }
    }
  }
  EXPECT_GT(steps, 0) << "no console example found";
}

}  // namespace
}  // namespace romcarve::test

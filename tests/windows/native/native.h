// Helpers of the tests that run inside Windows: scratch directories and romcarve.exe run with
// a command line of UTF-16 that no Linux argument list can carry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace romcarve::native {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void Write(const std::wstring& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

struct Run {
  unsigned long status = 0;
  std::string out;
};

// romcarve.exe beside this program, run in `dir` with `args`, each quoted; standard output is
// captured, standard error and input are the NUL device.
[[nodiscard]] Run RunCaptured(const std::vector<std::wstring>& args,
                              const std::filesystem::path& dir);

// The command line of romcarve.exe with `args`.
[[nodiscard]] std::wstring CommandLine(const std::vector<std::wstring>& args);

}  // namespace romcarve::native

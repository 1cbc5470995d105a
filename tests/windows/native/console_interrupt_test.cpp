// A Ctrl+C in the middle of a coloured run gives the console the attributes it had before the
// run. Needs a console: .ci/windows runs this test on a pseudo-terminal, which wine shows as one.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "native.h"

namespace romcarve {
namespace {

// This program shares the console with romcarve.exe, and so gets the Ctrl+C too. Wine delivers
// it on a thread of its own, maybe after the child has ended: the handler must stay until then,
// or the default one ends this program.
HANDLE delivered = nullptr;

BOOL WINAPI KeepRunning(DWORD) {
  ::SetEvent(delivered);
  return TRUE;
}

class HandleCtrlC {
 public:
  HandleCtrlC() {
    delivered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(KeepRunning, TRUE);
  }
  HandleCtrlC(const HandleCtrlC&) = delete;
  HandleCtrlC& operator=(const HandleCtrlC&) = delete;
  ~HandleCtrlC() {
    ::SetConsoleCtrlHandler(KeepRunning, FALSE);
    ::CloseHandle(delivered);
  }
  [[nodiscard]] static bool Delivered() {
    return ::WaitForSingleObject(delivered, 60000) == WAIT_OBJECT_0;
  }
};

void WriteAt(HANDLE file, std::int64_t offset, const std::string& bytes) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at));
}

// A generic image of 1 GiB in a file that is mostly a hole, so that the run writes long enough
// to be interrupted.
void WriteHugeUpdater(const std::filesystem::path& path) {
  constexpr std::int64_t kImage = std::int64_t{1} << 30;
  constexpr std::int64_t kEnd = kImage + 4096;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  size.QuadPart = kEnd + 30000;
  ASSERT_TRUE(::SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(::SetEndOfFile(file));
  for (std::int64_t bank = 65536; bank <= kImage; bank *= 2) {
    WriteAt(file, kEnd - bank, std::string("\x02\x00\x2E\x02", 4));
  }
  WriteAt(file, kEnd - 8, "LITEONIT");
  ::CloseHandle(file);
}

bool HasTemporaryFile(const std::filesystem::path& dir) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = ::FindFirstFileW((dir / L".romcarve-*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return true;
}

WORD Attributes(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(console, &info);
  return info.wAttributes;
}

TEST(ConsoleInterrupt, CtrlCGivesTheConsoleItsOwnColoursBack) {
  HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info))
      << "standard output is no console: run this test on a terminal";
  const WORD before_test = info.wAttributes;
  // Light magenta on blue, a colour the tool never sets: only the console's own can bring it back.
  constexpr WORD kOwn = BACKGROUND_BLUE | FOREGROUND_RED | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
  ::SetConsoleTextAttribute(console, kOwn);

  native::TempDir dir;
  WriteHugeUpdater(dir.path() / L"huge.exe");
  {
    std::ofstream old(dir.path() / L"out.bin", std::ios::binary);
    old << "previous image";
  }
  const HandleCtrlC handled;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = native::CommandLine({L"huge.exe", L"out.bin"});
  const std::wstring cwd = dir.path().wstring();
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               cwd.c_str(), &startup, &process));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool writing = HasTemporaryFile(dir.path());
  const WORD during = Attributes(console);
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD waited = ::WaitForSingleObject(process.hProcess, 60000);
  const bool delivered_here = HandleCtrlC::Delivered();
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const WORD after = Attributes(console);
  ::SetConsoleTextAttribute(console, before_test);

  ASSERT_TRUE(writing) << "the write never started";
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_TRUE(delivered_here) << "this program never saw its own Ctrl+C";
  EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_NE(during, kOwn) << "the run showed no colour of its own";
  EXPECT_EQ(after, kOwn);
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
  std::ifstream old(dir.path() / L"out.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "previous image");
}

}  // namespace
}  // namespace romcarve

// The scratch file an archive member is streamed into: while it is open no other handle reaches
// it, and once closed it is gone, also when its process is ended from outside.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "files/os_windows.h"
#include "files/utf16_windows.h"

namespace romcarve {
namespace {

// A directory that cannot be listed counts as one without scratch files.
std::set<std::string> ScratchNames(WindowsOs& os, const std::string& directory) {
  std::set<std::string> names;
  for (const std::string& name : os.ListDirectory(directory).value_or(std::vector<std::string>{})) {
    if (name.starts_with("romcarve-")) names.insert(name);
  }
  return names;
}

// Opens a scratch file only to learn which directory it goes to, and closes it again before the
// caller takes its first listing.
std::string TemporaryDirectory(WindowsOs& os) {
  std::string directory;
  const int fd = os.OpenScratch(directory);
  if (fd >= 0) os.Close(fd);
  return directory;
}

TEST(WindowsScratch, NoOtherHandleReachesItAndClosingRemovesIt) {
  WindowsOs os;
  const std::string directory = TemporaryDirectory(os);
  ASSERT_FALSE(directory.empty());
  // Scratch files that other processes left or still hold are in this set, so they are not
  // mistaken for the one opened next.
  const std::set<std::string> before = ScratchNames(os, directory);

  std::string where;
  const int fd = os.OpenScratch(where);
  ASSERT_GE(fd, 0) << errno;
  EXPECT_EQ(where, directory);
  const std::string bytes = "member bytes";
  // The offset of 1 MiB lies far past the end of the new file, so this also covers a write that
  // leaves a gap. The read below asks for the same 12 bytes at the same offset.
  ASSERT_EQ(os.Pwrite(fd, bytes.data(), bytes.size(), 1 << 20),
            static_cast<std::int64_t>(bytes.size()));
  std::array<char, 12> back{};
  ASSERT_EQ(os.Pread(fd, back.data(), back.size(), 1 << 20), 12);
  EXPECT_EQ(std::string(back.data(), back.size()), bytes);

  // With POSIX deletion the name is gone at once; without, it opens for no one.
  for (const std::string& name : ScratchNames(os, directory)) {
    if (before.contains(name)) continue;
    // All three sharing modes are granted here, so a refusal comes from the scratch file's side
    // and not from what this open demands.
    HANDLE other = ::CreateFileW(Utf16(directory + "\\" + name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << name;
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  os.Close(fd);
  EXPECT_EQ(ScratchNames(os, directory), before);
}

// Run by the test below in a process of its own, which it then ends.
TEST(WindowsScratch, DISABLED_HeldUntilEnded) {
  // The descriptor is dropped on purpose: the file has to be still open when the process is ended.
  WindowsOs os;
  std::string directory;
  ASSERT_GE(os.OpenScratch(directory), 0);
  // Tells the parent that the file is open. WriteFile goes straight to the pipe, while buffered
  // output could stay in this process during the endless sleep.
  const std::string line = "scratch open\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
  ::Sleep(INFINITE);
}

// Starts this same program again with a filter for the disabled test above, waits for its line,
// and ends it by force. No cleanup code of the child runs then, so only the system's closing of
// its handles can remove the file.
TEST(WindowsScratch, GoneWhenItsProcessIsEnded) {
  WindowsOs os;
  const std::string directory = TemporaryDirectory(os);
  const std::set<std::string> before = ScratchNames(os, directory);

  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line = L"\"" + self +
                      L"\" --gtest_also_run_disabled_tests "
                      L"--gtest_filter=WindowsScratch.DISABLED_HeldUntilEnded";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  // Errors go into the same pipe, so that the message of a failed assertion shows why the child
  // never reported.
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
  ::CloseHandle(write_end);
  std::string out;
  std::array<char, 4096> buffer{};
  DWORD got = 0;
  // The search covers all text so far, since the test framework prints its own lines first and the
  // marker may arrive in two pieces. If the child exits early, the pipe breaks and the loop ends
  // without the marker.
  while (out.find("scratch open") == std::string::npos &&
         ::ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    out.append(buffer.data(), got);
  }
  ::TerminateProcess(process.hProcess, 9);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(read_end);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Checked only after the child is ended and its handles closed, because an assertion returns at
  // once and would leave the child sleeping forever.
  ASSERT_NE(out.find("scratch open"), std::string::npos) << out;
  EXPECT_EQ(ScratchNames(os, directory), before);
}

}  // namespace
}  // namespace romcarve

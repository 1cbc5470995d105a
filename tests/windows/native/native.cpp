/*
 * Runs romcarve.exe as a child process and gathers its standard output and exit status, in
 * numbered scratch directories that go away with their objects. A run builds one quoted command
 * line, starts the child with a pipe as its output, reads the pipe to its end and only then waits
 * for the exit. Failures to set up a file, the pipe or the process are thrown as
 * std::runtime_error.
 */
#include "native.h"

#include <windows.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace romcarve::native {

namespace fs = std::filesystem;

namespace {

// A null module handle asks for the running program's own path. The buffer is then cut to the
// returned length, so that no padding zeros end up in the path.
fs::path Beside(const wchar_t* name) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  return fs::path(self).parent_path() / name;
}

HANDLE NulDevice() {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

TempDir::TempDir() {
  // The process id keeps test programs running at once apart, the count the directories within one
  // program.
  static int count = 0;
  path_ = fs::temp_directory_path() / ("romcarve-test-" + std::to_string(::GetCurrentProcessId()) +
                                       "-" + std::to_string(++count));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempDir::Write(const std::wstring& name, const Bytes& bytes) const {
  std::ofstream file(path_ / name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed too, so this one check covers both steps.
  if (!file) throw std::runtime_error("cannot write a test file");
}

std::wstring CommandLine(const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + Beside(L"romcarve.exe").wstring() + L"\"";
  // Nothing is escaped: an argument must hold no quotation mark and must not end in a backslash,
  // which would escape the closing quote.
  for (const std::wstring& arg : args) line += L" \"" + arg + L"\"";
  return line;
}

Run RunCaptured(const std::vector<std::wstring>& args, const fs::path& dir) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = NulDevice();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = write_end;
  startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  // CreateProcessW may change the command line in place, so it needs a writable buffer.
  std::wstring line = CommandLine(args);
  const std::wstring cwd = dir.wstring();
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                        &startup, &process)) {
    throw std::runtime_error("CreateProcessW: " + std::to_string(::GetLastError()));
  }
  ::CloseHandle(write_end);
  ::CloseHandle(nul);
  Run run;
  char buffer[4096];
  DWORD got = 0;
  // Reading ends once no write handle is left, hence the parent's copy is closed first. Waiting
  // for the exit before reading could hang, with the child blocked on a full pipe.
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.out.append(buffer, got);
  }
  ::CloseHandle(read_end);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  run.status = status;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}

}  // namespace romcarve::native

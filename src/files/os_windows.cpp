/*
 * Carries out POSIX-style file calls with Win32 ones. Names go through HostPath on their way to
 * the system; a handle opened by Open or CreateUnique becomes a C runtime descriptor in Adopt, and
 * calls on a descriptor get the handle back through HandleOf. Failures pass through FailWith,
 * which turns the Windows error code into errno and returns -1, so that code has to be read before
 * another system call replaces it. A descriptor owns its handle, and Close ends both. Questions
 * about a path use a short-lived handle from OpenToLookAt, closed before they return.
 */
#include "files/os_windows.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "files/host_error.h"
#include "files/utf16_windows.h"

namespace romcarve {

namespace {

// Others may go on reading, writing and even deleting what we have open, as on POSIX hosts.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetLogicalDrives has one bit for each letter, bit 0 for A. For "d:\x" the index is 3 and the
// mask 8; if that bit is clear, the drive is missing. Names without a drive letter, such as
// relative and UNC ones, give false.
bool NamesMissingDrive(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const char letter = path[0];
  int index = -1;
  if (letter >= 'A' && letter <= 'Z') index = letter - 'A';
  if (letter >= 'a' && letter <= 'z') index = letter - 'a';
  return index >= 0 && (::GetLogicalDrives() & (DWORD{1} << index)) == 0;
}

// Maps a Windows code to errno. The path is null when the failed call had none, and then the drive
// check is left out.
int ErrnoFor(DWORD code, const std::string* path) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      // Windows reports a path on a missing drive as a path not found.
      if (path != nullptr && NamesMissingDrive(*path)) return HostErrno(ERROR_INVALID_DRIVE);
      // A drive reported as invalid keeps its own number even if the check above did not find it
      // missing; the other codes of this group all become ENOENT.
      return code == ERROR_INVALID_DRIVE ? HostErrno(code) : ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return HostErrno(code);
  }
}

// Returns -1 so that callers can set errno and return in one statement.
int FailWith(DWORD code, const std::string* path = nullptr) {
  errno = ErrnoFor(code, path);
  return -1;
}

// Reads the last error itself, so nothing that could change it may come between the failed call
// and this one.
int Fail(const std::string& path) { return FailWith(::GetLastError(), &path); }

int Fail() { return FailWith(::GetLastError()); }

// Names longer than the classic limit reach the file system only in the \\?\ form, which must be
// absolute and is taken literally, so the name is made absolute by Windows' own rules first.
std::wstring HostPath(const std::string& path) {
  std::wstring wide = Utf16(path);
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  // With no buffer the call returns the size needed, terminating null included. A failure here or
  // below hands back the name as it was, leaving the file call to report what is wrong with it.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // Short names stay as given. The margin below MAX_PATH also leaves ListDirectory room to append
  // its search pattern to a name without the prefix.
  if (needed == 0 || needed < MAX_PATH - 12) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // On success the length leaves out the null and so is below the size; anything else means the
  // result did not fit, as when the current directory changed between the two calls.
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // A UNC name swaps its two leading backslashes for the longer prefix: \\server\share\a becomes
  // \\?\UNC\server\share\a.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The runtime answers -1 for a bad descriptor and -2 for a standard stream with no handle behind
// it. Both become INVALID_HANDLE_VALUE, so callers have one value to test. The handle still
// belongs to the descriptor and must not be closed.
HANDLE HandleOf(int fd) {
  const intptr_t handle = ::_get_osfhandle(fd);
  if (handle == -1 || handle == -2) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(handle);
}

// Takes over the handle: on success closing the descriptor closes it, and on failure it is closed
// here, so callers never close it themselves. Binary mode keeps the runtime from translating line
// ends.
int Adopt(HANDLE handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    // Set after CloseHandle, so that nothing in between can replace it.
    errno = EMFILE;
  }
  return fd;
}

// A handle that only asks about the file: it opens whatever another program holds.
HANDLE OpenToLookAt(const std::string& path, DWORD flags) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. The caller's flags
  // decide whether a symbolic link is followed or opened itself.
  const std::wstring wide = HostPath(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  // Console devices open only for reading or writing.
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  }
  return handle;
}

// Win32 takes 32-bit byte counts, so one call moves at most 1 GiB. A request for 3 GiB transfers
// no more than the first, and the caller has to go on from the count returned.
DWORD Chunk(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
}

// Splits a 64-bit offset into the two halves that OVERLAPPED holds: 0x100000010 gives OffsetHigh 1
// and Offset 0x10.
OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  const auto value = static_cast<std::uint64_t>(offset);
  at.Offset = static_cast<DWORD>(value & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(value >> 32);
  return at;
}

// File times count 100-nanosecond ticks from 1601. Ticks of 116444736025000000 lie 25000000 past
// 1970, which gives 2 seconds, the fraction dropped.
__time64_t UnixTime(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;
  constexpr std::uint64_t kTicksPerSecond = 10000000ull;
  // The subtraction is unsigned and would wrap to a huge time for anything before 1970.
  if (ticks < kTicksTo1970) return 0;
  return static_cast<__time64_t>((ticks - kTicksTo1970) / kTicksPerSecond);
}

// Fills the stat fields from an open handle. Those with no source here, st_ino among them, stay 0,
// so files are told apart by IdentityOf instead.
int Describe(HANDLE handle, struct stat& info, bool links_as_such) {
  info = {};
  const DWORD type = ::GetFileType(handle);
  // FILE_TYPE_UNKNOWN is a valid answer as well as the sign of failure; only the last error tells
  // them apart.
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return Fail();
  // Pipes and devices have no file information to ask for, so they get a kind and permissions
  // only, with size 0. An unknown type without an error counts as a character device.
  if (type != FILE_TYPE_DISK) {
    info.st_mode = static_cast<mode_t>((type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR) | 0666);
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return Fail();
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool link = false;
  // Symbolic links are not the only reparse points, so the tag has to be checked. Others, and
  // those whose tag cannot be read, are described as the directory or file their attributes show.
  if (links_as_such && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    link = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
  }
  // On a directory the read-only attribute does not stop files from being created in it, so it is
  // not shown as a missing write permission.
  const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && !directory;
  const int kind = link ? S_IFLNK : directory ? S_IFDIR : S_IFREG;
  info.st_mode = static_cast<mode_t>(kind | (directory ? 0777 : read_only ? 0444 : 0666));
  info.st_size =
      static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  // st_nlink is a signed short. A count of 40000 is held at 32767 instead of turning negative.
  info.st_nlink = static_cast<short>(std::min<DWORD>(data.nNumberOfLinks, 0x7FFF));
  info.st_dev = data.dwVolumeSerialNumber;
  info.st_mtime = UnixTime(data.ftLastWriteTime);
  info.st_atime = UnixTime(data.ftLastAccessTime);
  // This is the creation time, as in the Windows C runtime, not the POSIX time of the last status
  // change.
  info.st_ctime = UnixTime(data.ftCreationTime);
  return 0;
}

int DescribePath(const std::string& path, struct stat& info, DWORD flags) {
  HANDLE handle = OpenToLookAt(path, flags);
  if (handle == INVALID_HANDLE_VALUE) return Fail(path);
  const int result = Describe(handle, info, (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0);
  // Describe may have set errno, which must outlast the closing of the handle.
  const int error = errno;
  ::CloseHandle(handle);
  errno = error;
  return result;
}

// Volume serial number and file index together identify a file whatever name it was reached by, so
// results from a descriptor and from a path can be compared. On failure errno is set.
std::optional<FileIdentity> IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) {
    Fail();
    return std::nullopt;
  }
  return FileIdentity{data.dwVolumeSerialNumber,
                      (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
}

// Letters and digits for the six places of a temporary name; CREATE_NEW makes the name ours.
std::uint64_t NextRandom() {
  // Seeded once, on first use. The process id goes into the upper half, so that two processes
  // starting at the same counter value still draw different names.
  static std::uint64_t state = [] {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^
           (std::uint64_t{::GetCurrentProcessId()} << 32);
  }();
  // The state moves on by a fixed odd step, and the shifts and multiplications below spread each
  // change over the whole result, so successive calls give unrelated names.
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return mixed ^ (mixed >> 31);
}

// Creates the file of a mkstemp() template, completing the template in place.
int CreateUnique(std::string& path_template, DWORD access, DWORD share, DWORD attributes) {
  // The template must end in these six places. They are overwritten on each attempt, so the string
  // holds the created name on success and the last one tried on failure.
  constexpr std::string_view kPlaces = "XXXXXX";
  if (!path_template.ends_with(kPlaces)) {
    errno = EINVAL;
    return -1;
  }
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t first = path_template.size() - kPlaces.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t random = NextRandom();
    for (std::size_t i = first; i < path_template.size(); ++i) {
      // Takes base-62 digits, lowest first: a random value of 63 gives B, then B, then A four
      // times.
      path_template[i] = kLetters[random % kLetters.size()];
      random /= kLetters.size();
    }
    HANDLE handle = ::CreateFileW(HostPath(path_template).c_str(), access, share, nullptr,
                                  CREATE_NEW, attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Adopt(handle);
    const DWORD code = ::GetLastError();
    // Only a name already taken is worth another attempt. Other errors, such as a missing
    // directory, would come back for each name and end the loop at once.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return FailWith(code, &path_template);
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int WindowsOs::Open(const std::string& path, int flags, mode_t mode) {
  // O_RDONLY has no bit of its own to test, so reading is the default that the other two replace.
  DWORD access = GENERIC_READ;
  if ((flags & O_WRONLY) != 0) access = GENERIC_WRITE;
  if ((flags & O_RDWR) != 0) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    // O_EXCL is tested first, because a file that must be new has nothing to truncate. OPEN_ALWAYS
    // keeps the contents of an existing file.
    disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                  : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                           : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // The mode counts only when creating, and only its owner write bit: 0600 gives a normal file,
  // 0400 a read-only one. The handle returned can still write to the new file, since the attribute
  // binds later opens.
  if ((flags & O_CREAT) != 0 && (mode & _S_IWRITE) == 0) attributes = FILE_ATTRIBUTE_READONLY;
  // Only so a directory opens for reading and can be told apart by Fstat, as on POSIX hosts.
  if (access == GENERIC_READ) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE handle = ::CreateFileW(HostPath(path).c_str(), access, kShareAll, nullptr, disposition,
                                attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(path);
  return Adopt(handle);
}

// Also closes the Win32 handle, which for a scratch file is what deletes it at the latest.
int WindowsOs::Close(int fd) { return ::_close(fd); }

// Links are not reported as such, because Open has already followed them.
int WindowsOs::Fstat(int fd, struct stat& info) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  return Describe(handle, info, false);
}

int WindowsOs::Stat(const std::string& path, struct stat& info) {
  return DescribePath(path, info, 0);
}

int WindowsOs::Lstat(const std::string& path, struct stat& info) {
  // Opens the link itself, and the same flag tells Describe to report it as a link.
  return DescribePath(path, info, FILE_FLAG_OPEN_REPARSE_POINT);
}

// May return less than asked, because of Chunk or the end of the file, so callers loop until they
// have enough or get 0.
std::int64_t WindowsOs::Pread(int fd, void* data, std::size_t size, std::int64_t offset) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!::ReadFile(handle, data, Chunk(size), &got, &at)) {
    const DWORD code = ::GetLastError();
    // A read at an explicit offset at or past the end fails with this code, where POSIX reports 0
    // bytes.
    if (code == ERROR_HANDLE_EOF) return 0;
    return FailWith(code);
  }
  return got;
}

std::int64_t WindowsOs::Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  OVERLAPPED at = At(offset);
  DWORD written = 0;
  // As with Pread, one call may cover only part of the data, and the count returned says how much.
  if (!::WriteFile(handle, data, Chunk(size), &written, &at)) return Fail();
  return written;
}

std::int64_t WindowsOs::Write(int fd, const void* data, std::size_t size) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  DWORD written = 0;
  // Without an OVERLAPPED the write goes to the handle's current position and moves it on.
  if (!::WriteFile(handle, data, Chunk(size), &written, nullptr)) return Fail();
  return written;
}

int WindowsOs::Fsync(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  // FlushFileBuffers needs a handle with write access, so a descriptor opened for reading fails
  // here.
  return ::FlushFileBuffers(handle) ? 0 : Fail();
}

// Windows keeps one permission of its own, the read-only attribute; the rest is in the ACL that
// a new file inherits from its directory.
int WindowsOs::Fchmod(int fd, mode_t mode) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return Fail();
  // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is taken out before other bits are
  // combined and put back below if none remain.
  DWORD attributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL};
  if ((mode & _S_IWRITE) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
  }
  // Zero would tell Windows to leave the attributes as they are, and clearing the last bit would
  // have no effect.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (attributes == basic.FileAttributes) return 0;
  basic.FileAttributes = attributes;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ? 0 : Fail();
}

// Reports success without touching the file, so a caller that checks the result goes on as after a
// real change of owner.
int WindowsOs::Fchown(int, uid_t, gid_t) { return 0; }

int WindowsOs::MakeTemporary(std::string& path_template) {
  // Shared for deletion, so that an interrupted run can remove it while it is still open.
  return CreateUnique(path_template, GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL);
}

// Deleted when its last handle closes, which the system does for a process however it ends, and
// opened by no one else meanwhile. Where the system has POSIX deletion, its name goes at once.
int WindowsOs::OpenScratch(std::string& directory) {
  std::wstring temporary(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
    if (length == 0) return Fail();
    // On success the length leaves out the null and is below the buffer size. Otherwise it is the
    // size needed, and the loop tries again with a larger buffer.
    if (length < temporary.size()) {
      temporary.resize(length);
      break;
    }
    temporary.resize(length + 1);
  }
  directory = Utf8(temporary);
  // Built while the directory still has the trailing separator that GetTempPathW supplies. The
  // separator is then dropped from the name handed back, except from a root such as C:\, which
  // would mean something else without it.
  std::string path = directory + "romcarve-XXXXXX";
  if (directory.size() > 3 && (directory.back() == '\\' || directory.back() == '/')) {
    directory.pop_back();
  }
  // Share mode 0 keeps others from opening the file, and DELETE access is what the early removal
  // of the name below requires.
  const int fd = CreateUnique(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  if (fd < 0) return fd;
  // FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE and _POSIX_SEMANTICS, from Windows
  // 10 on, which the headers for Windows 7 do not declare; older systems refuse it.
  DWORD delete_now = 0x1 | 0x2;
  ::SetFileInformationByHandle(HandleOf(fd), static_cast<FILE_INFO_BY_HANDLE_CLASS>(21),
                               &delete_now, sizeof delete_now);
  return fd;
}

// Replaces an existing target and returns only once the move is on disk. Copying is not allowed,
// so a move to another volume fails instead of turning into a copy that could stop halfway.
int WindowsOs::Rename(const std::string& from, const std::string& to) {
  if (::MoveFileExW(HostPath(from).c_str(), HostPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return Fail(to);
}

// Removes files, not directories, and Windows refuses it for a file with the read-only attribute.
int WindowsOs::Unlink(const std::string& path) {
  return ::DeleteFileW(HostPath(path).c_str()) ? 0 : Fail(path);
}

int WindowsOs::MakeDirectory(const std::string& path, mode_t) {
  return ::CreateDirectoryW(HostPath(path).c_str(), nullptr) ? 0 : Fail(path);
}

// Write access means more here than the read-only attribute: a file that another program has
// open cannot be replaced, so an exclusive open tells now what the rename would find out only
// after the whole image is written.
int WindowsOs::Access(const std::string& path, int mode) {
  const std::wstring wide = HostPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(path);
  // Without W_OK it is enough that the path exists. A directory passes as well, since its
  // read-only attribute says nothing about writing in it.
  if ((mode & W_OK) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return FailWith(ERROR_ACCESS_DENIED);
  // Share mode 0 makes the open fail while someone else has the file open for reading, writing or
  // deleting. OPEN_EXISTING leaves the contents alone. The answer holds only for this moment, as
  // the handle is closed again at once.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(path);
  ::CloseHandle(handle);
  return 0;
}

// Where the link finally leads, as an absolute name.
std::optional<std::string> WindowsOs::ReadLink(const std::string& path) {
  // Opened without the reparse flag, so the system follows the whole chain. A link whose target is
  // missing therefore fails here, and a path that is no link gives its own absolute name.
  HANDLE handle = OpenToLookAt(path, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(path);
    return std::nullopt;
  }
  std::wstring target(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A result that fits is shorter than the buffer, and so is the 0 of a failure; otherwise the
    // length is the size needed.
    if (length < target.size()) break;
    target.resize(length + 1);
  }
  // Saved before CloseHandle can change it, and used only when the length is 0.
  const DWORD code = ::GetLastError();
  ::CloseHandle(handle);
  if (length == 0) {
    FailWith(code);
    return std::nullopt;
  }
  target.resize(length);
  // Tested before the plain prefix, which a UNC name also starts with. Removing 8 characters from
  // \\?\UNC\server\share and putting two backslashes in front gives \\server\share.
  if (target.starts_with(L"\\\\?\\UNC\\")) {
    target = L"\\\\" + target.substr(8);
  } else if (target.starts_with(L"\\\\?\\")) {
    target = target.substr(4);
  }
  return Utf8(target);
}

std::optional<std::vector<std::string>> WindowsOs::ListDirectory(const std::string& path) {
  std::wstring pattern = HostPath(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    Fail(path);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // The first entry comes with the search handle, hence the test at the end. The names are bare,
  // and . and .. are among them when the system reports them.
  do {
    names.push_back(Utf8(entry.cFileName));
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  return names;
}

std::optional<FileIdentity> WindowsOs::Identify(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    FailWith(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  return IdentityOf(handle);
}

std::optional<FileIdentity> WindowsOs::IdentifyPath(const std::string& path) {
  // Links are followed, so a link and its target have the same identity.
  HANDLE handle = OpenToLookAt(path, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(path);
    return std::nullopt;
  }
  auto identity = IdentityOf(handle);
  // Kept across CloseHandle, because a failed IdentityOf reports its reason in errno.
  const int error = errno;
  ::CloseHandle(handle);
  errno = error;
  return identity;
}

}  // namespace romcarve

#include "files/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "files/error.h"
#include "files/file_marks.h"
#include "files/file_type.h"
#include "files/interrupt.h"
#include "files/names.h"

namespace romcarve {

namespace {

// How much of an image is written before its writeback is started.
constexpr std::size_t kWritebackStep = std::size_t{512} << 10;

bool NamesSource(Os& os, const SourceFile& source, const std::string& name) {
  if (const auto identity = os.IdentifyPath(name)) return *identity == source.identity();
  const auto other_case = FindIgnoringCase(os, name);
  if (!other_case) return false;
  const auto identity = os.IdentifyPath(*other_case);
  return identity && *identity == source.identity();
}

mode_t NewFileMode() { return static_cast<mode_t>(0666 & ~CreationMask()); }

RunError TargetError(int error, const std::string& typed_name) {
  // A missing directory on the path is its own number, unlike a missing source file.
  if (error == ENOENT) {
    return {ErrorNumber::kPathNotFound, typed_name, ErrorFromErrno(error, typed_name).reason()};
  }
  return ErrorFromErrno(error, typed_name);
}

// Creates a new file ".romcarve-" and six letters in `directory`, the letters in `name`.
int MakeTemporaryAt(Os& os, int directory, std::string& name) {
  constexpr std::string_view kLetters =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static std::atomic<std::uint64_t> next{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Spread, so that names of one worker after another do not follow each other.
    std::uint64_t number = next.fetch_add(0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
    name = ".romcarve-";
    for (int i = 0; i < 6; ++i) {
      name += kLetters[static_cast<std::size_t>((number >> 32) % kLetters.size())];
      number *= 0x94D049BB133111EBULL;
    }
    const int fd = os.OpenAt(directory, name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes all of `bytes` at the file's own position; 0, or the errno of the failure.
int WriteAll(Os& os, int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int64_t written = os.Write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// A pipe, a socket or a device of characters takes bytes in order and cannot seek; a device of
// blocks is written in place like a file.
bool IsStream(const struct stat& info) { return !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode); }

// What a target name leads to once it passed the checks every target must pass.
struct Destination {
  std::string final_path;
  bool exists = false;
  struct stat info {};
};

// The image and the run's own lines must not mix in a file or in what another program reads. A
// device (/dev/null, a terminal) takes both as the user asked.
void CheckNotOwnOutput(Os& os, const Destination& destination, const std::string& typed_name) {
  if (S_ISCHR(destination.info.st_mode) || S_ISBLK(destination.info.st_mode)) return;
  const auto target = os.IdentifyPath(destination.final_path);
  if (!target) return;
  for (const auto& [fd, stream] : {std::pair{1, "output"}, std::pair{2, "error"}}) {
    if (os.Identify(fd) != target) continue;
    throw RunError(ErrorNumber::kAccessDenied, typed_name,
                   std::string("is this run's standard ") + stream +
                       ", where its lines go; not written to (give a FIFO or >(...) for the "
                       "image)");
  }
}

// What an existing target is when it is one an image must not replace: a program, an archive.
// `open` opens the file for reading, without blocking.
template <typename OpenFile>
std::optional<std::string_view> Protected(Os& os, OpenFile open, const std::string& typed_name) {
  const int fd = open(O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EACCES) {
      throw RunError(ErrorNumber::kAccessDenied, typed_name,
                     "cannot be read to tell whether it is a program or an archive; not "
                     "overwritten (--force replaces it)");
    }
    throw TargetError(errno, typed_name);
  }
  int error = 0;
  const auto kind = ProtectedKind([&](void* data, std::size_t size, std::int64_t offset) {
    const std::int64_t got = os.Pread(fd, data, size, offset);
    if (got < 0) error = errno;
    return got;
  });
  os.Close(fd);
  if (error != 0) throw ErrorFromErrno(error, typed_name);
  return kind;
}

// An existing file the policy keeps is refused before anything is written.
template <typename OpenFile>
void CheckReplaceable(Os& os, OpenFile open, const struct stat& info, const std::string& typed_name,
                      TargetPolicy policy) {
  if (policy == TargetPolicy::kKeepAll) {
    throw RunError(ErrorNumber::kAccessDenied, typed_name,
                   "exists; not overwritten (--no-clobber)");
  }
  if (policy != TargetPolicy::kKeepPrograms || !S_ISREG(info.st_mode)) return;
  if (const auto kind = Protected(os, open, typed_name)) {
    throw RunError(
        ErrorNumber::kAccessDenied, typed_name,
        "is " + std::string(*kind) + ", not an image; not overwritten (--force replaces it)");
  }
}

Destination Examine(Os& os, const SourceFile& source, const std::string& typed_name,
                    TargetPolicy policy, NameOrigin origin = NameOrigin::kTyped) {
  CheckName(typed_name, origin);
  if (NamesSource(os, source, typed_name)) {
    throw RunError(ErrorNumber::kSameAsSource, typed_name, "target is the source file");
  }
  Destination destination;
  destination.final_path = FollowLinks(os, typed_name);
  destination.exists = os.Stat(destination.final_path, destination.info) == 0;
  if (!destination.exists && errno != ENOENT) throw TargetError(errno, typed_name);
  if (destination.exists && S_ISDIR(destination.info.st_mode)) {
    throw ErrorFromErrno(EISDIR, typed_name);
  }
  if (destination.exists) CheckNotOwnOutput(os, destination, typed_name);
  if (destination.exists && S_ISREG(destination.info.st_mode)) {
    if (os.Access(destination.final_path, W_OK) != 0) throw TargetError(errno, typed_name);
    // Root may write anything; a file nobody may write is still read-only to a careful tool.
    if ((destination.info.st_mode & 0222) == 0) throw ErrorFromErrno(EACCES, typed_name);
  }
  if (destination.exists) {
    const auto open = [&](int flags) { return os.Open(destination.final_path, flags, 0); };
    CheckReplaceable(os, open, destination.info, typed_name, policy);
  }
  return destination;
}

// The same inside a directory held open, where only a regular file may be replaced: nothing that
// could block is opened, and no link leads out.
Destination ExamineAt(Os& os, const SourceFile& source, const TargetPlace& place,
                      const std::string& typed_name, TargetPolicy policy) {
  CheckName(typed_name, NameOrigin::kFound);
  Destination destination;
  destination.final_path = place.name;
  struct stat& info = destination.info;
  destination.exists = os.StatAt(place.directory, place.name, info) == 0;
  if (!destination.exists) {
    if (errno != ENOENT) throw TargetError(errno, typed_name);
    return destination;
  }
  if (S_ISLNK(info.st_mode)) throw LinkNotFollowed(typed_name);
  if (S_ISDIR(info.st_mode)) throw ErrorFromErrno(EISDIR, typed_name);
  if (!S_ISREG(info.st_mode)) {
    throw RunError(ErrorNumber::kAccessDenied, typed_name,
                   KindOfFile(info) + " under the output directory; not written to");
  }
  const auto open = [&](int flags) { return os.OpenAt(place.directory, place.name, flags, 0); };
  // By the identity the host gives an open file, which a stat does not hold everywhere.
  if (const int fd = open(O_RDONLY | O_NOCTTY | O_NONBLOCK); fd >= 0) {
    const auto identity = os.Identify(fd);
    os.Close(fd);
    if (identity && *identity == source.identity()) {
      throw RunError(ErrorNumber::kSameAsSource, typed_name, "target is the source file");
    }
  }
  if (os.AccessAt(place.directory, place.name, W_OK) != 0) throw TargetError(errno, typed_name);
  CheckReplaceable(os, open, info, typed_name, policy);
  return destination;
}

}  // namespace

RunError LinkNotFollowed(const std::string& name) {
  return {ErrorNumber::kAccessDenied, name, "a link under the output directory; not followed"};
}

RunError DirectoryError(int error, const std::string& directory) {
  const RunError host = TargetError(error, directory);
  return {host.number(), directory, directory + ": " + host.reason()};
}

bool RefusedByDirectory(int error) {
  return error == ENOENT || error == EACCES || error == EPERM || error == EROFS;
}

bool IsDirectoryError(const RunError& error) {
  return !error.subject().empty() && error.reason().starts_with(error.subject() + ": ");
}

namespace {

// The umask as the kernel tells it, without changing it; nullopt where it does not tell.
std::optional<mode_t> ToldCreationMask() {
#ifndef __linux__
  return std::nullopt;
#else
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> text{};
  const auto got = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view status(text.data(), static_cast<std::size_t>(got));
  constexpr std::string_view kField = "\nUmask:";
  const auto at = status.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  mode_t mask = 0;
  int digits = 0;
  for (auto i = at + kField.size(); i < status.size() && status[i] != '\n'; ++i) {
    if (status[i] == ' ' || status[i] == '\t') continue;
    if (status[i] < '0' || status[i] > '7') return std::nullopt;
    mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(status[i] - '0'));
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return mask;
#endif
}

}  // namespace

mode_t CreationMask() {
  // Read at each call where the host tells it: a library's caller may change it at any time.
  if (const auto told = ToldCreationMask()) return *told;
  static const mode_t mask = [] {
    const auto read = static_cast<mode_t>(::umask(0));  // an int on Windows
    ::umask(read);
    return read;
  }();
  return mask;
}

void CheckTarget(Os& os, const SourceFile& source, const std::string& typed_name,
                 TargetPolicy policy) {
  const Destination destination = Examine(os, source, typed_name, policy);
  if (destination.exists && !S_ISREG(destination.info.st_mode)) return;
  if (os.Access(ParentDirectory(destination.final_path), W_OK | X_OK) != 0) {
    throw TargetError(errno, typed_name);
  }
}

TargetFile::TargetFile(Os& os, const SourceFile& source, std::string typed_name,
                       TargetPolicy policy, NameOrigin origin)
    : os_(os), typed_name_(std::move(typed_name)) {
  Destination destination = Examine(os_, source, typed_name_, policy, origin);
  final_path_ = destination.final_path;
  const bool exists = destination.exists;
  const struct stat& info = destination.info;
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = os_.Open(final_path_, O_WRONLY | O_NOCTTY, 0);
    if (fd_ < 0) throw TargetError(errno, typed_name_);
    stream_ = IsStream(info);
    return;
  }
  CreateTemporary(exists, info);
}

TargetFile::TargetFile(Os& os, const SourceFile& source, std::string typed_name,
                       TargetPolicy policy, TargetPlace place)
    : os_(os), typed_name_(std::move(typed_name)), place_(std::move(place)) {
  const Destination destination = ExamineAt(os_, source, place_, typed_name_, policy);
  final_path_ = destination.final_path;
  CreateTemporary(destination.exists, destination.info);
}

RunError TargetFile::Failed(int error) const {
  // Where the directory itself is gone or refuses, the directory is what failed.
  if (place_.directory >= 0 && RefusedByDirectory(error)) {
    return DirectoryError(error, place_.shown);
  }
  return TargetError(error, typed_name_);
}

void TargetFile::CreateTemporary(bool exists, const struct stat& info) {
  {
    const InterruptsHeld held;
    if (place_.directory >= 0) {
      fd_ = MakeTemporaryAt(os_, place_.directory, temporary_path_);
      registered_path_ = temporary_path_;
      registered_.directory = place_.directory;
      // A host that holds no directory open gets the file removed by its path.
      if (!os_.HoldsDirectories()) {
        registered_path_ = Join(place_.shown, temporary_path_);
        registered_.directory = -1;
      }
    } else {
      temporary_path_ = ParentDirectory(final_path_) + "/.romcarve-XXXXXX";
      fd_ = os_.MakeTemporary(temporary_path_);
      registered_path_ = temporary_path_;
    }
    registered_.name = registered_path_.c_str();
    if (fd_ >= 0) interrupt_slot_ = RegisterTemporaryFile(&registered_);
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_path_.clear();
    throw Failed(error);
  }
  // The replacement keeps what the user set on the old file; a new file gets the usual mode. In a
  // directory held open (the batch's), where someone else may have put the old file, no set-id
  // or sticky bit passes to an image.
  const mode_t kept = place_.directory >= 0 ? 0777 : 07777;
  const mode_t mode = exists ? static_cast<mode_t>(info.st_mode & kept) : NewFileMode();
  if (os_.Fchmod(fd_, mode) != 0) {
    const int error = errno;
    Discard();
    throw TargetError(error, typed_name_);
  }
  if (exists && ::geteuid() == 0) {
    // Only root can hand the file back to its owner; a failure leaves it root's, which is harmless.
    (void)os_.Fchown(fd_, info.st_uid, info.st_gid);
  }
}

TargetFile::~TargetFile() {
  if (!committed_) Discard();
}

void TargetFile::Discard() noexcept {
  if (fd_ >= 0) os_.Close(fd_);
  fd_ = -1;
  if (!temporary_path_.empty()) {
    UnregisterTemporaryFile(interrupt_slot_);
    interrupt_slot_ = -1;
    if (place_.directory >= 0) {
      os_.UnlinkAt(place_.directory, temporary_path_);
    } else {
      os_.Unlink(temporary_path_);
    }
  }
  temporary_path_.clear();
}

void TargetFile::WriteNext(std::span<const std::uint8_t> buffer) {
  StopIfInterrupted();
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A temporary file goes to the disk a step at a time while the next step is copied, so that
    // the Fsync of Commit() waits for less.
    const std::size_t step = temporary_path_.empty()
                                 ? buffer.size() - done
                                 : std::min(buffer.size() - done, kWritebackStep);
    const std::int64_t from = bytes_written_ + static_cast<std::int64_t>(done);
    const auto bytes = buffer.subspan(done, step);
    if (const int error = stream_ ? WriteAll(os_, fd_, bytes) : PwriteAll(os_, fd_, bytes, from);
        error != 0) {
      throw TargetError(error, typed_name_);
    }
    if (!temporary_path_.empty()) os_.StartWriteback(fd_, from, static_cast<std::int64_t>(step));
    done += step;
  }
  bytes_written_ += static_cast<std::int64_t>(done);
}

void TargetFile::Commit() {
  if (temporary_path_.empty()) {
    const int fd = std::exchange(fd_, -1);
    if (os_.Close(fd) != 0) throw TargetError(errno, typed_name_);
    committed_ = true;
    return;
  }
  // The image must be on the disk before its name is.
  if (os_.Fsync(fd_) != 0) throw TargetError(errno, typed_name_);
  const int fd = std::exchange(fd_, -1);
  if (os_.Close(fd) != 0) throw TargetError(errno, typed_name_);
  const int renamed = place_.directory >= 0
                          ? os_.RenameAt(place_.directory, temporary_path_, final_path_)
                          : os_.Rename(temporary_path_, final_path_);
  if (renamed != 0) throw Failed(errno);
  UnregisterTemporaryFile(interrupt_slot_);
  interrupt_slot_ = -1;
  temporary_path_.clear();
  committed_ = true;
  // Renamed, the image is complete under its name; a failure from here on is the run's, and the
  // image stays.
  SyncDirectory();
}

void TargetFile::SyncDirectory() {
  if (place_.directory >= 0) {
    if (place_.sync_directory && os_.SyncDirectory(place_.directory) != 0) throw Failed(errno);
    return;
  }
  // A host that holds no directory open has none to flush (see Os::SyncDirectory).
  if (!os_.HoldsDirectories()) return;
  const int directory = os_.OpenDirectory(ParentDirectory(final_path_));
  if (directory < 0) throw TargetError(errno, typed_name_);
  const int synced = os_.SyncDirectory(directory);
  const int error = errno;
  os_.CloseDirectory(directory);
  if (synced != 0) throw TargetError(error, typed_name_);
}

}  // namespace romcarve

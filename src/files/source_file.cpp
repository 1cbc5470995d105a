/*
 * Opens a source, makes sure it is a regular file and serves its bytes by 1-based position. Both
 * constructors end in Adopt, which records length and identity. ReadAt and Peek first ask the
 * bytes held in memory, if there are any, and otherwise go through Fill and ReadUpTo to Pread,
 * with zeros for what lies past the end. ReadAt and SeekTo set last_position_, from which ReadNext
 * goes on; Peek leaves it alone.
 */
#include "files/source_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "files/error.h"
#include "files/names.h"

namespace romcarve {

namespace {

// Links are followed, and a Stat that fails for any reason counts as no directory.
bool IsDirectory(Os& os, const std::string& path) {
  struct stat info {};
  return os.Stat(path, info) == 0 && S_ISDIR(info.st_mode);
}

// A missing file is 53, but only when the directory it should be in exists; otherwise 76.
RunError MissingSourceError(Os& os, const std::string& typed) {
  // The parent gets the same second chance in other letter case as the file: with a directory
  // "ROMS" on disk, a missing "roms/a.bin" is still 53 if FindIgnoringCase finds that directory.
  const std::string parent = ParentDirectory(typed);
  bool parent_exists = IsDirectory(os, parent);
  if (!parent_exists) {
    const auto other_case = FindIgnoringCase(os, parent);
    parent_exists = other_case && IsDirectory(os, *other_case);
  }
  // Built first even for the 76 case, which borrows its reason text.
  RunError error = ErrorFromErrno(ENOENT, typed);
  if (parent_exists) return error;
  return {ErrorNumber::kPathNotFound, typed, error.reason()};
}

void RaiseBadPosition(std::int64_t position, const std::string& name) {
  throw RunError(ErrorNumber::kBadPosition, name,
                 "position " + std::to_string(position) + " lies before the first byte");
}

}  // namespace

SourceFile::SourceFile(Os& os, std::string typed_name, NameOrigin origin)
    : os_(os), typed_name_(std::move(typed_name)) {
  CheckName(typed_name_, origin);
  // Non-blocking, so that opening a FIFO cannot hang before it is refused below.
  constexpr int kFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
  // The exact spelling goes first, and only ENOENT starts the search in other letter case: a file
  // that exists but cannot be opened must not be replaced by a similarly named one.
  fd_ = os_.Open(typed_name_, kFlags, 0);
  if (fd_ < 0 && errno == ENOENT) {
    std::vector<std::string> ambiguous;
    if (const auto other_case = FindIgnoringCase(os_, typed_name_, &ambiguous)) {
      fd_ = os_.Open(*other_case, kFlags, 0);
    } else if (!ambiguous.empty()) {
      throw RunError(ErrorNumber::kFileNotFound, typed_name_,
                     "not found as spelled; in other letter case " + ambiguous[0] + " and " +
                         ambiguous[1] + (ambiguous.size() > 2 ? " and others" : "") +
                         " both match: give the name as spelled");
    } else {
      throw MissingSourceError(os_, typed_name_);
    }
  }
  // Reached by both opens. The file found in other letter case may have vanished since the search,
  // so ENOENT is possible here again.
  if (fd_ < 0) {
    if (errno == ENOENT) throw MissingSourceError(os_, typed_name_);
    throw ErrorFromErrno(errno, typed_name_);
  }
  Adopt();
}

// Takes over the descriptor at once: if Adopt throws, it has already closed it, and the caller
// must not close it again.
SourceFile::SourceFile(Os& os, int fd, std::string shown_name)
    : os_(os), typed_name_(std::move(shown_name)), fd_(fd) {
  Adopt();
}

// Closes fd_ itself before each throw, because the destructor does not run for an object whose
// constructor failed. The errno is saved first, as Close may overwrite it.
void SourceFile::Adopt() {
  struct stat info {};
  if (os_.Fstat(fd_, info) != 0) {
    const int error = errno;
    os_.Close(fd_);
    throw ErrorFromErrno(error, typed_name_);
  }
  if (!S_ISREG(info.st_mode)) {
    os_.Close(fd_);
    // Reading a device or a FIFO could block forever or never end.
    throw RunError(ErrorNumber::kAccessDenied, typed_name_,
                   S_ISDIR(info.st_mode) ? "Is a directory" : "not a regular file",
                   S_ISDIR(info.st_mode) ? EISDIR : 0);
  }
  length_ = static_cast<std::int64_t>(info.st_size);
  opened_length_ = length_;
  const auto identity = os_.Identify(fd_);
  if (!identity) {
    const int error = errno;
    os_.Close(fd_);
    throw ErrorFromErrno(error, typed_name_);
  }
  identity_ = *identity;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) os_.Close(fd_);
}

// Returns the count of real bytes and zeroes the rest. In a file of 100 bytes, 8 bytes from offset
// 96 give 4 read and 4 zeros, and the result is 4.
std::size_t SourceFile::Fill(std::int64_t offset, std::span<std::uint8_t> buffer) {
  std::exception_ptr failure;
  const auto done = static_cast<std::size_t>(ReadUpTo(offset, buffer, failure));
  if (failure) std::rethrow_exception(failure);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(done), buffer.end(), std::uint8_t{0});
  return done;
}

void SourceFile::ReadAt(std::int64_t position, std::span<std::uint8_t> buffer) {
  if (position < 1) RaiseBadPosition(position, typed_name_);
  const std::int64_t offset = position - 1;
  const std::optional<std::size_t> held = CopyIfHeld(position, buffer);
  // Counts only bytes that exist: 8 bytes at position 97 of a 100-byte file leave 96 + 4 = 100. A
  // read that throws leaves the old position in place.
  last_position_ = offset + static_cast<std::int64_t>(held ? *held : Fill(offset, buffer));
}

void SourceFile::Peek(std::int64_t position, std::span<std::uint8_t> buffer) {
  if (position < 1) RaiseBadPosition(position, typed_name_);
  if (!CopyIfHeld(position, buffer)) Fill(position - 1, buffer);
}

// words must have room for as many entries as positions. On false, the words before the missing
// one are already overwritten. The bytes are copied in the host's own order.
bool HeldBytes::CopyWordsIfHeld(std::span<const std::int64_t> positions,
                                std::span<std::uint32_t> words) const {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    std::uint8_t bytes[sizeof(std::uint32_t)] = {};
    if (!CopyIfHeld(positions[i], bytes)) return false;
    std::memcpy(&words[i], bytes, sizeof bytes);
  }
  return true;
}

bool SourceFile::CopyWordsIfHeld(std::span<const std::int64_t> positions,
                                 std::span<std::uint32_t> words) const {
  return held_ != nullptr && held_->CopyWordsIfHeld(positions, words);
}

std::optional<std::size_t> SourceFile::CopyIfHeld(std::int64_t position,
                                                  std::span<std::uint8_t> buffer) const {
  if (held_ == nullptr) return std::nullopt;
  return held_->CopyIfHeld(position, buffer);
}

// An error goes into failure instead of being thrown, so that the caller also learns how many
// bytes arrived before it. An offset past the end wants 0 bytes and makes no call.
std::int64_t SourceFile::ReadUpTo(std::int64_t offset, std::span<std::uint8_t> buffer,
                                  std::exception_ptr& failure) {
  std::int64_t done = 0;
  const auto want = std::min(static_cast<std::int64_t>(buffer.size()),
                             std::max<std::int64_t>(length_ - offset, 0));
  while (done < want) {
    const std::int64_t got =
        os_.Pread(fd_, buffer.data() + done, static_cast<std::size_t>(want - done), offset + done);
    if (got < 0) {
      failure = std::make_exception_ptr(ErrorFromErrno(errno, typed_name_));
      break;
    }
    if (got == 0) break;  // the file has become shorter
    done += got;
  }
  return done;
}

// No mapping is no error: the caller gets nullopt and can read instead. The offset has to be a
// multiple of kMapAlignment.
std::optional<MappedBytes> SourceFile::Map(std::int64_t offset, std::size_t size) {
  const void* address = os_.MapRead(fd_, offset, size);
  if (address == nullptr) return std::nullopt;
  return MappedBytes(os_, address, size);
}

std::exception_ptr SourceFile::Changed() const {
  return std::make_exception_ptr(
      RunError(ErrorNumber::kDeviceError, typed_name_, "the source changed while it was read"));
}

// Compares with the length at opening. Growth does not count, and neither does a failed Fstat.
bool SourceFile::Shrank() {
  struct stat info {};
  return os_.Fstat(fd_, info) == 0 && static_cast<std::int64_t>(info.st_size) < opened_length_;
}

void SourceFile::ReadNext(std::span<std::uint8_t> buffer) { ReadAt(last_position_ + 1, buffer); }

// Stores the position before the wanted one, as ReadNext adds 1: SeekTo(1) stores 0. A position
// past the end is accepted, and reads there give zeros.
void SourceFile::SeekTo(std::int64_t position) {
  if (position < 1) RaiseBadPosition(position, typed_name_);
  last_position_ = position - 1;
}

}  // namespace romcarve

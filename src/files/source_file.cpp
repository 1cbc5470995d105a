#include "files/source_file.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "files/error.h"
#include "files/names.h"

namespace romcarve {

namespace {

bool IsDirectory(Os& os, const std::string& path) {
  struct stat info {};
  return os.Stat(path, info) == 0 && S_ISDIR(info.st_mode);
}

// A missing file is 53, but only when the directory it should be in exists; otherwise 76.
RunError MissingSourceError(Os& os, const std::string& typed) {
  const std::string parent = ParentDirectory(typed);
  bool parent_exists = IsDirectory(os, parent);
  if (!parent_exists) {
    const auto other_case = FindIgnoringCase(os, parent);
    parent_exists = other_case && IsDirectory(os, *other_case);
  }
  RunError error = ErrorFromErrno(ENOENT, typed);
  if (parent_exists) return error;
  return {ErrorNumber::kPathNotFound, typed, error.reason()};
}

void RaiseBadPosition(std::int64_t position, const std::string& name) {
  throw RunError(ErrorNumber::kBadPosition, name,
                 "position " + std::to_string(position) + " lies before the first byte");
}

// The kernel copies into a buffer aligned to its pages several times faster; aligned to a huge
// page, the buffer can also be mapped in one fault instead of hundreds.
constexpr std::size_t kAheadAlignment = std::size_t{2} << 20;

}  // namespace

void SourceFile::AlignedFree::operator()(std::uint8_t* bytes) const noexcept {
  ::operator delete[](bytes, std::align_val_t{kAheadAlignment});
}

SourceFile::SourceFile(Os& os, std::string typed_name)
    : os_(os), typed_name_(std::move(typed_name)) {
  CheckName(typed_name_);
  // Non-blocking, so that opening a FIFO cannot hang before it is refused below.
  constexpr int kFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
  fd_ = os_.Open(typed_name_, kFlags, 0);
  if (fd_ < 0 && errno == ENOENT) {
    if (const auto other_case = FindIgnoringCase(os_, typed_name_)) {
      fd_ = os_.Open(*other_case, kFlags, 0);
    } else {
      throw MissingSourceError(os_, typed_name_);
    }
  }
  if (fd_ < 0) {
    if (errno == ENOENT) throw MissingSourceError(os_, typed_name_);
    throw ErrorFromErrno(errno, typed_name_);
  }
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
                   S_ISDIR(info.st_mode) ? "Is a directory" : "not a regular file");
  }
  length_ = static_cast<std::int64_t>(info.st_size);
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

std::size_t SourceFile::Fill(std::int64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::int64_t got = os_.Pread(fd_, buffer.data() + done, buffer.size() - done,
                                       offset + static_cast<std::int64_t>(done));
    if (got < 0) throw ErrorFromErrno(errno, typed_name_);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(done), buffer.end(), std::uint8_t{0});
  return done;
}

void SourceFile::ReadAt(std::int64_t position, std::span<std::uint8_t> buffer) {
  if (position < 1) RaiseBadPosition(position, typed_name_);
  const std::int64_t offset = position - 1;
  if (CopyReadAhead(position, buffer)) {
    const std::int64_t end =
        std::min(offset + static_cast<std::int64_t>(buffer.size()), ahead_end_);
    position_count_ = offset + std::max<std::int64_t>(end - offset, 0);
    return;
  }
  position_count_ = offset + static_cast<std::int64_t>(Fill(offset, buffer));
}

void SourceFile::Peek(std::int64_t position, std::span<std::uint8_t> buffer) {
  if (position < 1) RaiseBadPosition(position, typed_name_);
  if (!CopyReadAhead(position, buffer)) Fill(position - 1, buffer);
}

void SourceFile::StartReadAhead(std::size_t keep) {
  // Room for what must be kept and the block being read; no more than the file needs.
  const auto block = static_cast<std::int64_t>(kReadAheadBlock);
  const std::size_t blocks_kept = (keep + kReadAheadBlock - 1) / kReadAheadBlock + 1;
  const std::int64_t file_blocks = (length_ + block - 1) / block;
  const auto blocks =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(blocks_kept), file_blocks));
  const std::size_t capacity = std::max<std::size_t>(blocks, 1) * kReadAheadBlock;
  if (capacity != ahead_capacity_) {
    ahead_.reset();
    ahead_.reset(
        static_cast<std::uint8_t*>(::operator new[](capacity, std::align_val_t{kAheadAlignment})));
    ahead_capacity_ = capacity;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::madvise(ahead_.get(), capacity, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
#endif
  }
  ahead_from_ = 0;
  ahead_end_ = 0;
  ahead_complete_ = false;
  ahead_failure_ = nullptr;
}

std::int64_t SourceFile::FetchAhead(std::int64_t offset, std::int64_t want, int& error) noexcept {
  // In 64 bits: a 32-bit size_t would drop the offset's high bits before the remainder.
  std::uint8_t* slot =
      ahead_.get() + static_cast<std::size_t>(offset % static_cast<std::int64_t>(ahead_capacity_));
  std::int64_t done = 0;
  while (done < want) {
    const std::int64_t got =
        os_.Pread(fd_, slot + done, static_cast<std::size_t>(want - done), offset + done);
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;  // the file has become shorter
    done += got;
  }
  return done;
}

bool SourceFile::ReadAhead() {
  if (!ahead_ || ahead_complete_ || ahead_failure_) return false;
  const std::int64_t want =
      std::min(static_cast<std::int64_t>(kReadAheadBlock), length_ - ahead_end_);
  if (want <= 0) {
    ahead_complete_ = true;
    return false;
  }
  // The block overwrites the oldest bytes held.
  ahead_from_ =
      std::max(ahead_from_, ahead_end_ + want - static_cast<std::int64_t>(ahead_capacity_));
  int error = 0;
  const std::int64_t done = FetchAhead(ahead_end_, want, error);
  if (error != 0) {
    ahead_failure_ = std::make_exception_ptr(ErrorFromErrno(error, typed_name_));
  } else if (done < want) {
    ahead_complete_ = true;
  }
  ahead_end_ += done;
  if (ahead_end_ >= length_) ahead_complete_ = true;
  return done > 0;
}

std::span<const std::uint8_t> SourceFile::ReadAheadBytes(std::int64_t position) const {
  const std::int64_t offset = position - 1;
  if (!ahead_ || offset < ahead_from_ || offset >= ahead_end_) return {};
  const auto at = static_cast<std::size_t>(offset % static_cast<std::int64_t>(ahead_capacity_));
  const std::size_t held = static_cast<std::size_t>(ahead_end_ - offset);
  return {ahead_.get() + at, std::min(held, ahead_capacity_ - at)};
}

bool SourceFile::CopyReadAhead(std::int64_t position, std::span<std::uint8_t> buffer) const {
  const std::int64_t offset = position - 1;
  if (!ahead_ || position < 1 || offset < ahead_from_) return false;
  const auto size = static_cast<std::int64_t>(buffer.size());
  if (offset + size > ahead_end_ && !ahead_complete_) return false;
  std::size_t copied = 0;
  while (copied < buffer.size()) {
    const auto bytes = ReadAheadBytes(position + static_cast<std::int64_t>(copied));
    if (bytes.empty()) break;
    const std::size_t n = std::min(bytes.size(), buffer.size() - copied);
    std::memcpy(buffer.data() + copied, bytes.data(), n);
    copied += n;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), std::uint8_t{0});
  return true;
}

void SourceFile::ReadNext(std::span<std::uint8_t> buffer) { ReadAt(position_count_ + 1, buffer); }

void SourceFile::SeekTo(std::int64_t position) {
  if (position < 1) RaiseBadPosition(position, typed_name_);
  position_count_ = position - 1;
}

}  // namespace romcarve

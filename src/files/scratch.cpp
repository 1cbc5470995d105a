/*
 * Creates a temporary file without a lasting name and reads and writes it by offset. OpenScratch
 * picks the directory and passes it back even when it fails, so that Raise can name it;
 * ScratchFile owns the descriptor until Release or destruction.
 */
#include "files/scratch.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "files/error.h"
#include "files/interrupt.h"
#include "files/os.h"

namespace romcarve {

int Os::OpenScratch(std::string& directory) {
  const char* temporary = std::getenv("TMPDIR");
  directory = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
#ifdef O_TMPFILE
  // Opens the directory itself with O_TMPFILE, which creates a file that never has a name.
  const int unnamed = Open(directory, O_TMPFILE | O_RDWR, 0600);
  // File systems without unnamed files: a name, removed at once.
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return unnamed;
#endif
  std::string path = directory + "/.romcarve-XXXXXX";
  // Lives until the function returns, and so spans both the creation of the name and its removal.
  const InterruptsHeld held;
  const int fd = MakeTemporary(path);
  if (fd >= 0 && Unlink(path) != 0) {
    // Close could overwrite the reason Unlink failed.
    const int error = errno;
    Close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// directory_ is declared before fd_ and so already exists when OpenScratch fills it; swapping the
// two members would break this.
ScratchFile::ScratchFile(Os& os) : os_(os), fd_(os_.OpenScratch(directory_)) {
  if (fd_ < 0) Raise(errno);
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) os_.Close(fd_);
}

void ScratchFile::Write(std::span<const std::uint8_t> bytes, std::int64_t offset) {
  if (const int error = PwriteAll(os_, fd_, bytes, offset); error != 0) Raise(error);
}

void ScratchFile::WriteZeros(std::int64_t from, std::int64_t to) {
  // One shared 64 KiB block serves all calls. A range of 150000 bytes takes writes of 65536, 65536
  // and 18928; an empty or reversed range writes nothing.
  static const std::array<std::uint8_t, std::size_t{1} << 16> zeros{};
  for (std::int64_t at = from; at < to;) {
    const auto size = static_cast<std::size_t>(
        std::min<std::int64_t>(to - at, static_cast<std::int64_t>(zeros.size())));
    Write({zeros.data(), size}, at);
    at += static_cast<std::int64_t>(size);
  }
}

void ScratchFile::Read(std::span<std::uint8_t> buffer, std::int64_t offset) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Pread may return less than asked, so each round continues where the last one stopped.
    const std::int64_t got = os_.Pread(fd_, buffer.data() + done, buffer.size() - done,
                                       offset + static_cast<std::int64_t>(done));
    if (got < 0) Raise(errno);
    if (got == 0) Raise(EIO);  // shorter than what was written to it
    done += static_cast<std::size_t>(got);
  }
}

// Leaves -1 behind, which keeps the destructor from closing a descriptor that now belongs to the
// caller.
int ScratchFile::Release() noexcept { return std::exchange(fd_, -1); }

// A missing directory is a path not found.
void ScratchFile::Raise(int error) const {
  const RunError host = ErrorFromErrno(error, directory_);
#ifdef _WIN32
  const char* const variable = "TMP";
#else
  const char* const variable = "TMPDIR";
#endif
  throw SharedError(error == ENOENT ? ErrorNumber::kPathNotFound : host.number(), directory_,
                    std::string("the temporary directory (") + variable + "): " + host.reason());
}

}  // namespace romcarve

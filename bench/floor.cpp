// The least work a job on one source can take, built and linked as romcarve is, to time a run of
// the program against:
//   romcarve_floor list SOURCE OFFSET SIZE           reads SOURCE once, hashes SIZE bytes at OFFSET
//   romcarve_floor extract SOURCE OFFSET SIZE TARGET  reads SOURCE once, writes those bytes to a
//                                                     new file, flushes it to the disk, renames it
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/sha256.h"

namespace {

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view job = argc > 1 ? argv[1] : "";
  if (!((job == "list" && argc == 5) || (job == "extract" && argc == 6))) {
    std::fputs(
        "usage: romcarve_floor list SOURCE OFFSET SIZE | extract SOURCE OFFSET SIZE TARGET\n",
        stderr);
    return 2;
  }
  const auto offset = static_cast<std::int64_t>(std::strtoll(argv[3], nullptr, 0));
  const auto size = static_cast<std::int64_t>(std::strtoll(argv[4], nullptr, 0));
  const int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) return Fail(argv[2]);
  const bool list = job == "list";
  int out = -1;
  const std::string target = list ? "" : argv[5];
  const std::string temporary = target + ".tmp";
  if (!list) {
    out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) return Fail(temporary.c_str());
  }
  // The source in blocks of one buffer, as cat reads it; the piece's bytes handled as they pass.
  romcarve::Sha256 hash;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 17);
  std::int64_t at = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return Fail(argv[2]);
    if (got == 0) break;
    const std::int64_t from = std::max(offset, at);
    const std::int64_t to = std::min(offset + size, at + got);
    if (from < to) {
      const std::span<const std::uint8_t> piece(buffer.data() + (from - at),
                                                static_cast<std::size_t>(to - from));
      if (list) {
        hash.Update(piece);
      } else if (::write(out, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
        return Fail(temporary.c_str());
      }
    }
    at += got;
  }
  ::close(fd);
  if (list) {
    std::puts(hash.HexDigest().c_str());
    return 0;
  }
  if (::fsync(out) != 0 || ::close(out) != 0) return Fail(temporary.c_str());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return Fail(target.c_str());
  return 0;
}

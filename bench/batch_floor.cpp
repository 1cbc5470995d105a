// The least work a batch over some sources can take, built and linked as romcarve is, to time the
// batch against:
//   romcarve_batch_floor JOBS OUTDIR LIST
// makes OUTDIR, then JOBS threads take the sources named in LIST (one path a line) in turn, read
// each whole and write the 1 MiB at 1 MiB (or what the source holds of it) into a new file of
// OUTDIR, flush it to the disk, rename it and flush OUTDIR: one durable image a source, nothing
// searched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kImageAt = std::int64_t{1} << 20;
constexpr std::int64_t kImageSize = std::int64_t{1} << 20;

std::atomic<bool> failed{false};

void Fail(const std::string& what) {
  std::fprintf(stderr, "romcarve_batch_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  failed = true;
}

// One source: read whole, in blocks of one buffer as cat reads it, the image's bytes written as
// they pass.
void Take(const std::string& source, int outdir, std::size_t number, std::vector<char>& buffer) {
  const int fd = ::open(source.c_str(), O_RDONLY);
  if (fd < 0) return Fail(source);
  const std::string name = std::to_string(number) + ".bin";
  const std::string temporary = name + ".tmp";
  const int out = ::openat(outdir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) {
    ::close(fd);
    return Fail(temporary);
  }
  std::int64_t at = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) Fail(source);
    if (got <= 0) break;
    const std::int64_t from = std::max(kImageAt, at);
    const std::int64_t to = std::min(kImageAt + kImageSize, at + got);
    if (from < to) {
      const auto size = static_cast<std::size_t>(to - from);
      if (::write(out, buffer.data() + (from - at), size) != static_cast<ssize_t>(size)) {
        Fail(temporary);
      }
    }
    at += got;
  }
  ::close(fd);
  if (::fsync(out) != 0 || ::close(out) != 0) return Fail(temporary);
  if (::renameat(outdir, temporary.c_str(), outdir, name.c_str()) != 0) return Fail(name);
  // The name on the disk too.
  if (::fsync(outdir) != 0) Fail("OUTDIR");
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc == 4 ? std::atoi(argv[1]) : 0;
  if (jobs < 1) {
    std::fputs("usage: romcarve_batch_floor JOBS OUTDIR LIST\n", stderr);
    return 2;
  }
  std::vector<std::string> sources;
  std::ifstream list(argv[3]);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) sources.push_back(line);
  }
  if (::mkdir(argv[2], 0755) != 0) {
    Fail(argv[2]);
    return 1;
  }
  const int outdir = ::open(argv[2], O_RDONLY | O_DIRECTORY);
  if (outdir < 0) {
    Fail(argv[2]);
    return 1;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(jobs));
  for (int t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      std::vector<char> buffer(std::size_t{1} << 17);
      for (std::size_t n = next++; n < sources.size(); n = next++)
        Take(sources[n], outdir, n, buffer);
    });
  }
  for (auto& thread : threads) thread.join();
  ::close(outdir);
  return failed ? 1 : 0;
}

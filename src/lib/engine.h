#pragma once

// What the library needs of the engine, in plain types: the C interface and everything above it
// are written against this alone, and only engine.cpp knows how a run is put together.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace romcarve::lib {

enum class Kind { kGeneric = 1, kSpecific = 2, kChain = 3 };

// One image, in the order a run writes them.
// A run of an image's bytes in its source, from a 0-based offset; bytes behind the end of the
// file are 0x00, as a run reads them.
struct Extent {
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

struct Image {
  Kind kind = Kind::kGeneric;
  int form = 0;  // generic: the signature's form
  int row = 0;   // specific: the type's row
  std::int64_t groups = 0;
  bool credible = false;   // chain: whether a drive's firmware comes in its size
  std::int64_t start = 0;  // 1-based source position of its first byte
  std::int64_t size = 0;
  std::string sha256;           // lower-case hex
  std::string file;             // the name it goes to, as a path
  std::vector<Extent> extents;  // where its bytes lie, in their order; none for a chain
};

// How the source a result came from is opened again: a path or memory, never an open handle.
class Origin;
// The bytes a walk keeps of its images, members' too, while it lives.
class Kept;

struct Result {
  std::vector<Image> images;
  int exit_status = 0;
  std::string end;      // generic-image, summary, too-many-pieces or benq-chain
  std::string text;     // the last line a run prints
  std::string summary;  // the list mode's one line on what a run writes
  std::int64_t signature_hits = 0;
  // Where its images are read from without their source; null for a descriptor's.
  std::shared_ptr<const Origin> origin;
  std::uint64_t volume = 0;  // the identity of the file searched
  std::uint64_t file_id = 0;
  // A walk's: its images' extents lie in the walk's copy, read while the walk lives.
  bool walked = false;
  std::weak_ptr<const Kept> kept;
};

// Raised by every call below: the tool's error number (an internal guard is 3, a caller's
// mistake -1) and the text the command line shows behind it.
class Failure : public std::exception {
 public:
  Failure(int number, std::string text, std::string file = {}, int system_error = 0)
      : number_(number),
        text_(std::move(text)),
        file_(std::move(file)),
        system_error_(system_error) {}
  [[nodiscard]] int number() const noexcept { return number_; }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }
  // The file it concerns, as named; empty when none.
  [[nodiscard]] const std::string& file() const noexcept { return file_; }
  // The host's errno behind it; 0 when none.
  [[nodiscard]] int system_error() const noexcept { return system_error_; }
  // The files a run wrote before it stopped, in order.
  [[nodiscard]] const std::vector<std::string>& written() const noexcept { return written_; }
  void SetWritten(std::vector<std::string> written) { written_ = std::move(written); }

 private:
  int number_;
  std::string text_;
  std::string file_;
  int system_error_;
  std::vector<std::string> written_;
};

inline constexpr int kMisuse = -1;
inline constexpr int kBufferTooSmall = -2;
inline constexpr int kSourceChanged = -3;
inline constexpr int kStopped = -4;
inline constexpr int kArchive = -5;

enum class Replace { kAllButPrograms, kAny, kNone };

// An updater open for reading. Searches and runs of one source one thread at a time; reads of
// images from any number of threads, each on a handle of its own.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;
};

[[nodiscard]] std::unique_ptr<Source> OpenPath(const std::string& path);
// A copy of `fd` is kept; the caller's descriptor and its file position are left alone.
[[nodiscard]] std::unique_ptr<Source> OpenDescriptor(int fd);
// The bytes are not copied: they must stay as they are while the source is open.
[[nodiscard]] std::unique_ptr<Source> OpenMemory(std::span<const std::uint8_t> bytes);

// Stops the search or run of `source` going on, from any thread, and every later one: they fail
// as kStopped, writing nothing further.
void Stop(Source& source) noexcept;
// Told, from the searching thread, at most ten times a second, how many of the source's bytes a
// search or run has read of how many; returning false stops it. Set between searches only.
using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;
void SetProgress(Source& source, Progress progress);

// The search of a run, writing nothing and checking no target.
[[nodiscard]] Result Search(Source& source);
// The bytes of image `index` of `result` into `into`, read from `source` when it is given, else
// from the result's origin, and checked against its SHA-256; returns its size. A buffer too
// small gets nothing; changed bytes are an error and leave the buffer cleared.
std::int64_t ReadImage(const Result& result, std::size_t index, const Source* source,
                       std::span<std::uint8_t> into);
// A run writing to `target` as the command line does.
[[nodiscard]] Result Extract(Source& source, const std::string& target, Replace replace);

// One source of a walk, as the batch has it.
struct WalkEntry {
  std::string path;    // as shown: a file's path, or ARCHIVE/member/path
  std::string member;  // the member's path inside the archive at the walk's level; empty for a file
  std::string skipped;  // why it was not searched
  std::string damaged;  // why its search or reading failed
  bool searched = false;
  Result result;  // its images, with the batch's outcome, when searched
};

// A walk of a file or directory as the batch walks it, searching as the batch does.
class Walk {
 public:
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  virtual ~Walk() = default;
  // The next source, or null after the last; it lives as long as the walk.
  [[nodiscard]] virtual const WalkEntry* Next() = 0;
  // From any thread: the walk ends as kStopped at the next source or read.
  virtual void Stop() noexcept = 0;
  // Told, from the walking thread, each source handed: how many so far; false stops it.
  virtual void SetProgress(Progress progress) = 0;
};

// `max_member` 0 is the batch's default.
[[nodiscard]] std::unique_ptr<Walk> OpenWalk(const std::string& path, bool archives,
                                             std::int64_t max_member);

}  // namespace romcarve::lib

// The one place where the library meets the engine: runs are made here from the same entry
// points the program's modes use, and their facts handed out in the plain types of engine.h.

#include "lib/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "console/console.h"
#include "files/ascii_case.h"
#include "files/error.h"
#include "files/forwarding_os.h"
#include "files/image_sink.h"
#include "files/os.h"
#include "files/source_file.h"
#include "files/target_file.h"
#include "print/classic_transcript.h"
#include "print/json_fields.h"
#include "print/words.h"
#include "report/events.h"
#include "report/exit_status.h"
#include "run/catch_failure.h"
#include "run/listing.h"
#include "run/run.h"

namespace romcarve::lib {

namespace {

// Read once while the library is loaded, before the caller's threads can be creating files
// while the mask is briefly changed to read it.
[[maybe_unused]] const mode_t kMaskReadAtLoad = CreationMask();

// The host, but never a mapping: reading a mapped file that shrinks needs a handler of SIGBUS,
// and a library installs no handler behind its caller's back.
using HostOs = ReadingOs;

// The host, with one more file: the caller's bytes under a descriptor no real file can have.
class MemoryOs final : public HostOs {
 public:
  static constexpr int kFd = INT_MAX;

  explicit MemoryOs(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  int Close(int fd) override { return fd == kFd ? 0 : HostOs::Close(fd); }
  int Fstat(int fd, struct stat& info) override {
    if (fd != kFd) return HostOs::Fstat(fd, info);
    info = {};
    info.st_mode = S_IFREG | 0444;
    info.st_size = static_cast<off_t>(bytes_.size());
    return 0;
  }
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override {
    if (fd != kFd) return HostOs::Pread(fd, data, size, offset);
    if (offset < 0) {
      errno = EINVAL;
      return -1;
    }
    const auto from = std::min(static_cast<std::size_t>(offset), bytes_.size());
    const std::size_t count = std::min(size, bytes_.size() - from);
    if (count > 0) std::memcpy(data, bytes_.data() + from, count);
    return static_cast<std::int64_t>(count);
  }
  // No file on any volume: a target is never taken for these bytes.
  std::optional<FileIdentity> Identify(int fd) override {
    if (fd != kFd) return HostOs::Identify(fd);
    return FileIdentity{UINT64_MAX, reinterpret_cast<std::uintptr_t>(bytes_.data())};
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class OpenSource final : public Source {
 public:
  template <typename... Opening>
  OpenSource(std::unique_ptr<Os> os, std::string shown, Opening&&... opening)
      : os_(std::move(os)),
        shown_(std::move(shown)),
        file_(*os_, std::forward<Opening>(opening)...) {}

  [[nodiscard]] Os& os() noexcept { return *os_; }
  [[nodiscard]] SourceFile& file() noexcept { return file_; }
  [[nodiscard]] const std::string& shown() const noexcept { return shown_; }

 private:
  std::unique_ptr<Os> os_;
  std::string shown_;
  SourceFile file_;
};

OpenSource& Opened(Source& source) { return static_cast<OpenSource&>(source); }

// Whatever stops a run, as the Failure of this interface.
template <typename Body>
auto Guarded(Body&& body) -> decltype(body()) {
  std::optional<decltype(body())> done;
  std::optional<romcarve::Failure> failure;
  try {
    failure = CatchFailure([&] { done.emplace(body()); });
  } catch (const std::exception& error) {
    failure = romcarve::Failure{std::nullopt, error.what()};
  }
  if (!failure) return std::move(*done);
  if (failure->error) {
    const RunError& error = *failure->error;
    throw lib::Failure(
        static_cast<int>(error.number()),
        error.subject().empty() ? error.reason() : error.subject() + ": " + error.reason());
  }
  throw lib::Failure(ExitStatus(*failure), failure->diagnostic.empty()
                                               ? std::string("romcarve: internal error")
                                               : failure->diagnostic);
}

class NowhereSink final : public ImageSink {
 public:
  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile&, const ImageInfo&) override {
    return std::make_unique<DiscardedOutput>();
  }
};

// What a run tells: its images as they reach their names, and its transcript, of which only the
// last line is kept.
class Heard final : public EventSink {
 public:
  void SourceBegun(const std::string& shown) override { transcript_.SourceBegun(shown); }
  void GenericImageFound(std::int64_t size) override { transcript_.GenericImageFound(size); }
  void SpecificSearchBegun(const std::string& shown) override {
    transcript_.SpecificSearchBegun(shown);
  }
  void ImageDecided(const ImageInfo& info) override { transcript_.ImageDecided(info); }
  void ImageCommitted(const CommittedImage& image) override {
    transcript_.ImageCommitted(image);
    images_.push_back(image);
  }
  void ImageRefused(ImageKind kind) override { transcript_.ImageRefused(kind); }
  void SearchEnded(const Outcome& outcome) override { transcript_.SearchEnded(outcome); }

  [[nodiscard]] const std::vector<CommittedImage>& images() const noexcept { return images_; }
  [[nodiscard]] const std::string& last_line() const noexcept { return last_; }

 private:
  bool Keep(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) last_ = text;
    return true;
  }

  std::string last_;
  Console console_{[this](std::string_view text) { return Keep(text); },
                   [](std::string_view) { return true; }, ConsoleStyle{}};
  ClassicTranscript transcript_{console_};
  std::vector<CommittedImage> images_;
};

// Image `index` into a caller's buffer, every other image nowhere.
class CaptureSink final : public ImageSink {
 public:
  CaptureSink(std::size_t index, std::span<std::uint8_t> into) : index_(index), into_(into) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile&, const ImageInfo&) override {
    if (created_++ != index_) return std::make_unique<DiscardedOutput>();
    return std::make_unique<Capture>(*this);
  }
  [[nodiscard]] std::optional<std::int64_t> size() const noexcept { return size_; }

 private:
  class Capture final : public ImageOutput {
   public:
    explicit Capture(CaptureSink& owner) : owner_(owner) {}
    void WriteNext(std::span<const std::uint8_t> buffer) override {
      if (buffer.size() <= owner_.into_.size() - filled_) {
        std::memcpy(owner_.into_.data() + filled_, buffer.data(), buffer.size());
      }
      filled_ += buffer.size();
    }
    void Commit() override { owner_.size_ = static_cast<std::int64_t>(filled_); }

   private:
    CaptureSink& owner_;
    std::size_t filled_ = 0;
  };

  std::size_t index_;
  std::span<std::uint8_t> into_;
  std::size_t created_ = 0;
  std::optional<std::int64_t> size_;
};

FileName NameOf(const std::string& path) { return {UpperedAscii(path), path}; }

Image ImageOf(const CommittedImage& committed) {
  Image image;
  image.start = committed.info.start;
  image.size = committed.size;
  image.sha256 = committed.sha256;
  image.file = committed.info.name.typed;
  switch (committed.info.kind) {
    case ImageKind::kGeneric:
      image.kind = Kind::kGeneric;
      image.form = committed.info.form_or_row;
      break;
    case ImageKind::kSpecific:
      image.kind = Kind::kSpecific;
      image.row = committed.info.form_or_row;
      break;
    case ImageKind::kBenqChain:
      image.kind = Kind::kChain;
      image.groups = committed.chain.groups;
      image.credible = committed.chain.credible;
      break;
  }
  return image;
}

// One run of the source into `sink`, the images that reach their names hashed as they pass.
Result RunInto(OpenSource& source, const std::string& target, ImageSink& sink) {
  HashingSink hashing(sink);
  Heard heard;
  const Outcome outcome =
      Extract(source.file(), NameOf(source.shown()).shown, NameOf(target), heard, hashing);
  Result result;
  for (const CommittedImage& image : heard.images()) result.images.push_back(ImageOf(image));
  result.exit_status = ExitStatus(outcome);
  result.end = EndName(outcome.end);
  result.text = heard.last_line();
  result.summary = SummaryText(outcome);
  result.signature_hits = outcome.signature_hits;
  return result;
}

TargetPolicy PolicyOf(Replace replace) {
  switch (replace) {
    case Replace::kAny:
      return TargetPolicy::kReplaceAny;
    case Replace::kNone:
      return TargetPolicy::kKeepAll;
    case Replace::kAllButPrograms:
      break;
  }
  return TargetPolicy::kKeepPrograms;
}

}  // namespace

std::unique_ptr<Source> OpenPath(const std::string& path) {
  return Guarded([&]() -> std::unique_ptr<Source> {
    return std::make_unique<OpenSource>(std::make_unique<HostOs>(), path, path);
  });
}

std::unique_ptr<Source> OpenDescriptor(int fd) {
  return Guarded([&]() -> std::unique_ptr<Source> {
    std::string shown = "descriptor " + std::to_string(fd);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw ErrorFromErrno(errno, shown);
    return std::make_unique<OpenSource>(std::make_unique<HostOs>(), shown, copy, shown);
  });
}

std::unique_ptr<Source> OpenMemory(std::span<const std::uint8_t> bytes) {
  return Guarded([&]() -> std::unique_ptr<Source> {
    const std::string shown = "memory";
    return std::make_unique<OpenSource>(std::make_unique<MemoryOs>(bytes), shown, MemoryOs::kFd,
                                        shown);
  });
}

Result Search(Source& source) {
  return Guarded([&] {
    NowhereSink nowhere;
    return RunInto(Opened(source), std::string(kDefaultTarget), nowhere);
  });
}

std::int64_t ReadImage(Source& source, std::size_t index, std::span<std::uint8_t> into) {
  const auto size = Guarded([&] {
    CaptureSink capture(index, into);
    (void)RunInto(Opened(source), std::string(kDefaultTarget), capture);
    return capture.size();
  });
  if (!size) throw Failure(kMisuse, "no image " + std::to_string(index) + " in this source");
  if (static_cast<std::uint64_t>(*size) > into.size()) {
    throw Failure(kMisuse, "image " + std::to_string(index) + " has " + std::to_string(*size) +
                               " bytes, more than the buffer holds");
  }
  return *size;
}

Result Extract(Source& source, const std::string& target, Replace replace) {
  return Guarded([&] {
    OpenSource& open = Opened(source);
    FileSink files(open.os(), PolicyOf(replace));
    return RunInto(open, target, files);
  });
}

}  // namespace romcarve::lib

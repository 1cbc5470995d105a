// The one place where the library meets the engine: runs are made here from the same entry
// points the program's modes use, and their facts handed out in the plain types of engine.h.

#include "lib/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "console/options.h"
#include "files/ascii_case.h"
#include "files/error.h"
#include "files/forwarding_os.h"
#include "files/image_sink.h"
#include "files/os.h"
#include "files/scratch.h"
#include "files/source_file.h"
#include "files/target_file.h"
#include "hash/sha256.h"
#include "print/classic_transcript.h"
#include "print/json_fields.h"
#include "print/words.h"
#include "report/events.h"
#include "report/exit_status.h"
#include "run/catch_failure.h"
#include "run/collection.h"
#include "run/list_mode.h"
#include "run/listing.h"
#include "run/run.h"

namespace romcarve::lib {

namespace {

// A source's stop and its progress callback, which every read of its searches asks.
class Watch {
 public:
  void Stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
  void SetProgress(Progress progress) { progress_ = std::move(progress); }
  void Begin(std::int64_t total) noexcept {
    total_ = total;
    last_told_.reset();
  }
  // Whether a read that ends at `end` goes ahead.
  bool Reading(std::int64_t end) {
    if (stopped()) return false;
    if (!progress_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (last_told_ && now - *last_told_ < kEvery) return true;
    last_told_ = now;
    if (!progress_(std::min(end, total_), total_)) Stop();
    return !stopped();
  }

 private:
  static constexpr auto kEvery = std::chrono::milliseconds(100);
  std::atomic<bool> stopped_{false};
  Progress progress_;
  std::int64_t total_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_told_;
};

// The host, but never a mapping: reading a mapped file that shrinks needs a handler of SIGBUS,
// and a library installs no handler behind its caller's back. A search's reads ask its watch.
class HostOs : public ReadingOs {
 public:
  explicit HostOs(Watch* watch = nullptr) : watch_(watch) {}
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override {
    if (!Going(offset + static_cast<std::int64_t>(size))) return -1;
    return ReadingOs::Pread(fd, data, size, offset);
  }

 protected:
  // False, with errno ECANCELED, when the search is to stop: the run fails as on a failed read,
  // writing nothing further.
  bool Going(std::int64_t end) {
    if (watch_ == nullptr || watch_->Reading(end)) return true;
    errno = ECANCELED;
    return false;
  }

 private:
  Watch* watch_;
};

// The host, with one more file: the caller's bytes under a descriptor no real file can have.
class MemoryOs final : public HostOs {
 public:
  static constexpr int kFd = INT_MAX;

  MemoryOs(std::span<const std::uint8_t> bytes, Watch* watch) : HostOs(watch), bytes_(bytes) {}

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
    if (!Going(offset + static_cast<std::int64_t>(size))) return -1;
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

// An Os with the source open on it, on a handle of its own.
struct OpenedFile {
  std::unique_ptr<Os> os;
  std::unique_ptr<SourceFile> file;
};

}  // namespace

// How a source is opened, once for its searches and again for each read of an image.
class Origin {
 public:
  explicit Origin(std::string shown) : shown_(std::move(shown)) {}
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;
  virtual ~Origin() = default;
  // A handle of its own, its reads asking `watch` where one is given.
  [[nodiscard]] virtual OpenedFile Open(Watch* watch = nullptr) const = 0;
  // A handle for reading an image again, later.
  [[nodiscard]] virtual OpenedFile OpenAgain() const { return Open(); }
  // Whether a result may keep it: it holds no handle of the system's.
  [[nodiscard]] virtual bool Keepable() const noexcept { return true; }
  [[nodiscard]] const std::string& shown() const noexcept { return shown_; }

 private:
  std::string shown_;
};

namespace {

// Found again by its name, as the program finds it, at every opening.
class PathOrigin final : public Origin {
 public:
  explicit PathOrigin(const std::string& path) : Origin(path), again_(Absolute(path)) {}
  [[nodiscard]] OpenedFile Open(Watch* watch) const override { return OpenAt(shown(), watch); }
  // From where it was when it was opened, whatever the working directory is by then.
  [[nodiscard]] OpenedFile OpenAgain() const override { return OpenAt(again_, nullptr); }

 private:
  static std::string Absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string directory(PATH_MAX, '\0');
    if (::getcwd(directory.data(), directory.size()) == nullptr) return path;
    directory.resize(std::strlen(directory.c_str()));
    return directory + "/" + path;
  }
  static OpenedFile OpenAt(const std::string& path, Watch* watch) {
    OpenedFile opened{std::make_unique<HostOs>(watch), nullptr};
    opened.file = std::make_unique<SourceFile>(*opened.os, path);
    return opened;
  }

  std::string again_;
};

// A copy of the caller's descriptor, copied again for each handle: reads at positions of their
// own never move one another's.
class DescriptorOrigin final : public Origin {
 public:
  explicit DescriptorOrigin(int fd) : Origin("descriptor " + std::to_string(fd)) {
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw ErrorFromErrno(errno, shown());
  }
  DescriptorOrigin(const DescriptorOrigin&) = delete;
  DescriptorOrigin& operator=(const DescriptorOrigin&) = delete;
  ~DescriptorOrigin() override { ::close(fd_); }
  [[nodiscard]] OpenedFile Open(Watch* watch) const override {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw ErrorFromErrno(errno, shown());
    OpenedFile opened{std::make_unique<HostOs>(watch), nullptr};
    opened.file = std::make_unique<SourceFile>(*opened.os, copy, shown());
    return opened;
  }
  [[nodiscard]] bool Keepable() const noexcept override { return false; }

 private:
  int fd_ = -1;
};

class MemoryOrigin final : public Origin {
 public:
  explicit MemoryOrigin(std::span<const std::uint8_t> bytes) : Origin("memory"), bytes_(bytes) {}
  [[nodiscard]] OpenedFile Open(Watch* watch) const override {
    OpenedFile opened{std::make_unique<MemoryOs>(bytes_, watch), nullptr};
    opened.file = std::make_unique<SourceFile>(*opened.os, MemoryOs::kFd, shown());
    return opened;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class OpenSource final : public Source {
 public:
  explicit OpenSource(std::shared_ptr<const Origin> origin)
      : origin_(std::move(origin)), opened_(origin_->Open(&watch_)) {}

  [[nodiscard]] Os& os() noexcept { return *opened_.os; }
  [[nodiscard]] SourceFile& file() noexcept { return *opened_.file; }
  [[nodiscard]] const std::shared_ptr<const Origin>& origin() const noexcept { return origin_; }
  [[nodiscard]] Watch& watch() noexcept { return watch_; }

 private:
  std::shared_ptr<const Origin> origin_;
  Watch watch_;
  OpenedFile opened_;  // for searches and runs
};

OpenSource& Opened(Source& source) { return static_cast<OpenSource&>(source); }
const OpenSource& Opened(const Source& source) { return static_cast<const OpenSource&>(source); }

// A run's failure in the words of this interface.
lib::Failure Translated(const romcarve::Failure& failure) {
  if (failure.error) {
    const RunError& error = *failure.error;
    return {static_cast<int>(error.number()),
            error.subject().empty() ? error.reason() : error.subject() + ": " + error.reason(),
            error.subject(), error.system_error()};
  }
  return {ExitStatus(failure), failure.diagnostic.empty() ? std::string("romcarve: internal error")
                                                          : failure.diagnostic};
}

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
  throw Translated(*failure);
}

// Lets a run go through all its steps without keeping a byte; Search still gets sizes and hashes,
// because the hashing sink sits in front of this one.
class NowhereSink final : public ImageSink {
 public:
  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile&, const ImageInfo&) override {
    return std::make_unique<DiscardedOutput>();
  }
};

// What a run tells: the source as shown, its images as they reach their names, how it ended.
class Heard final : public EventSink {
 public:
  void SourceBegun(const std::string& shown) override { shown_ = shown; }
  void ImageCommitted(const CommittedImage& image) override { images_.push_back(image); }

  [[nodiscard]] const std::string& shown() const noexcept { return shown_; }
  [[nodiscard]] const std::vector<CommittedImage>& images() const noexcept { return images_; }

 private:
  std::string shown_;
  std::vector<CommittedImage> images_;
};

// Notes where the bytes of each image that reaches its name lie in the source, in the order they
// reach it: an image copied in one run of bytes. A chain's blocks are found again by walking it.
class PlacesNoted final : public ImageSink {
 public:
  explicit PlacesNoted(ImageSink& next) : next_(next) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override {
    return std::make_unique<Noting>(next_.Create(source, info), info, committed_);
  }
  [[nodiscard]] const std::vector<std::vector<Extent>>& committed() const noexcept {
    return committed_;
  }

 private:
  class Noting final : public ImageOutput {
   public:
    Noting(std::unique_ptr<ImageOutput> next, const ImageInfo& info,
           std::vector<std::vector<Extent>>& committed)
        : next_(std::move(next)),
          chain_(info.kind == ImageKind::kBenqChain),
          next_offset_(info.start - 1),
          committed_(committed) {}

    void WriteNext(std::span<const std::uint8_t> buffer) override {
      next_->WriteNext(buffer);
      // A chain is walked again to be read; every other image is one run of bytes from its
      // start.
      if (chain_) return;
      const auto size = static_cast<std::int64_t>(buffer.size());
      if (extents_.empty()) extents_.push_back({next_offset_, 0});
      extents_.back().size += size;
      next_offset_ += size;
    }
    void Commit() override {
      next_->Commit();
      committed_.push_back(std::move(extents_));
    }
    [[nodiscard]] std::string Sha256() const override { return next_->Sha256(); }

   private:
    std::unique_ptr<ImageOutput> next_;
    bool chain_;
    std::int64_t next_offset_;
    std::vector<Extent> extents_;
    std::vector<std::vector<Extent>>& committed_;
  };

  ImageSink& next_;
  std::vector<std::vector<Extent>> committed_;
};

// The caller's memory, handed out front to back and never past its end: every byte that goes
// into it goes through here.
class CallerBuffer {
 public:
  explicit CallerBuffer(std::span<std::uint8_t> room) : room_(room) {}
  // The next `count` bytes, or nullopt when they would run past the end.
  [[nodiscard]] std::optional<std::span<std::uint8_t>> Next(std::int64_t count) {
    if (count < 0 || static_cast<std::uint64_t>(count) > room_.size() - used_) return std::nullopt;
    const auto next = room_.subspan(used_, static_cast<std::size_t>(count));
    used_ += next.size();
    return next;
  }
  [[nodiscard]] bool Full() const noexcept { return used_ == room_.size(); }

 private:
  std::span<std::uint8_t> room_;
  std::size_t used_ = 0;
};

// Keeps both forms of a name: the path with its ASCII letters upper-cased, and the path untouched.
FileName NameOf(const std::string& path) { return {UpperedAscii(path), path}; }

// form_or_row is one field with two meanings, told apart by the kind. A chain uses neither, so its
// form and row stay 0 and its numbers come from committed.chain.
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

// One run of the source into `sink`, the images that reach their names hashed as they pass and
// their places noted. A run that stops leaves in `written` what it wrote before.
Result RunInto(OpenSource& source, const std::string& target, ImageSink& sink,
               std::vector<std::string>* written = nullptr) {
  PlacesNoted places(sink);
  HashingSink hashing(places);
  Heard heard;
  const auto outcome = [&] {
    try {
      return Extract(source.file(), NameOf(source.origin()->shown()).shown, NameOf(target), heard,
                     hashing);
    } catch (...) {
      if (written != nullptr) {
        for (const CommittedImage& image : heard.images()) {
          written->push_back(image.info.name.typed);
        }
      }
      throw;
    }
  }();
  Result result;
  if (heard.images().size() != places.committed().size()) {
    throw Failure(3, "romcarve: internal error: images and their places disagree");
  }
  for (std::size_t i = 0; i < heard.images().size(); ++i) {
    result.images.push_back(ImageOf(heard.images()[i]));
    result.images.back().extents = places.committed()[i];
  }
  result.exit_status = ExitStatus(outcome);
  result.end = EndName(outcome.end);
  result.text = ClosingText(outcome, heard.shown());
  result.summary = SummaryText(outcome);
  result.signature_hits = outcome.signature_hits;
  if (source.origin()->Keepable()) result.origin = source.origin();
  result.volume = source.file().identity().volume;
  result.file_id = source.file().identity().file;
  return result;
}

TargetPolicy PolicyOf(Replace replace) {
  switch (replace) {
    case Replace::kAny:
      return TargetPolicy::kReplaceAny;
    case Replace::kNone:
      return TargetPolicy::kKeepAll;
    case Replace::kAllButPrograms:
      // Leaves the switch for the return below, which also gives any value outside the enum the
      // policy that keeps programs.
      break;
  }
  return TargetPolicy::kKeepPrograms;
}

}  // namespace

std::unique_ptr<Source> OpenPath(const std::string& path) {
  return Guarded([&]() -> std::unique_ptr<Source> {
    return std::make_unique<OpenSource>(std::make_shared<PathOrigin>(path));
  });
}

std::unique_ptr<Source> OpenDescriptor(int fd) {
  return Guarded([&]() -> std::unique_ptr<Source> {
    return std::make_unique<OpenSource>(std::make_shared<DescriptorOrigin>(fd));
  });
}

std::unique_ptr<Source> OpenMemory(std::span<const std::uint8_t> bytes) {
  return Guarded([&]() -> std::unique_ptr<Source> {
    return std::make_unique<OpenSource>(std::make_shared<MemoryOrigin>(bytes));
  });
}

// A search or run of `source`, which fails as stopped once it was stopped.
template <typename Body>
Result Watched(OpenSource& source, Body&& body) {
  if (source.watch().stopped()) throw Failure(kStopped, source.origin()->shown() + ": stopped");
  source.watch().Begin(source.file().FileLength());
  try {
    return Guarded(body);
  } catch (Failure& failure) {
    if (!source.watch().stopped()) throw;
    throw Failure(kStopped, source.origin()->shown() + ": stopped");
  }
}

void Stop(Source& source) noexcept { Opened(source).watch().Stop(); }

void SetProgress(Source& source, Progress progress) {
  Opened(source).watch().SetProgress(std::move(progress));
}

Result Search(Source& source) {
  return Watched(Opened(source), [&] {
    NowhereSink nowhere;
    return RunInto(Opened(source), std::string(kDefaultTarget), nowhere);
  });
}

// The copy a walk keeps of the images it handed over, one after another.
class Kept {
 public:
  explicit Kept(Os& os) : file_(os) {}
  [[nodiscard]] Extent Add(std::span<const std::uint8_t> bytes) {
    const Extent added{end_, static_cast<std::int64_t>(bytes.size())};
    if (!bytes.empty()) file_.Write(bytes, end_);
    end_ += added.size;
    return added;
  }
  void Read(const Extent& extent, std::span<std::uint8_t> into) const {
    if (extent.size > 0) file_.Read(into, extent.offset);
  }

 private:
  ScratchFile file_;
  std::int64_t end_ = 0;
};

namespace {

std::int64_t ReadKept(const Result& result, const Image& image, std::span<std::uint8_t> into) {
  const std::shared_ptr<const Kept> kept = result.kept.lock();
  if (!kept) throw Failure(kMisuse, "the walk this image came from is closed");
  const std::span<std::uint8_t> bytes = into.first(static_cast<std::size_t>(image.size));
  try {
    CallerBuffer buffer(bytes);
    for (const Extent& extent : image.extents) {
      const auto part = buffer.Next(extent.size);
      if (!part) throw Failure(3, "romcarve: internal error: an image's places exceed its size");
      Guarded([&] {
        kept->Read(extent, *part);
        return true;
      });
    }
    Sha256 digest;
    digest.Update(bytes);
    if (!buffer.Full() || digest.HexDigest() != image.sha256) {
      throw Failure(kSourceChanged, "the walk's copy of an image is not what was searched");
    }
  } catch (...) {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    throw;
  }
  return image.size;
}

class OpenedWalk final : public Walk, private CollectionVisitor {
 public:
  OpenedWalk(std::string path, bool archives, std::int64_t max_member)
      : path_(std::move(path)),
        options_{max_member > 0 ? max_member : kDefaultMaxMember, archives},
        os_(&watch_) {}

  const WalkEntry* Next() override {
    if (!walked_) {
      walked_ = true;
      Guarded([&] {
        const std::vector<std::string> paths = {path_};
        WalkCollection(os_, paths, options_, *this);
        return true;
      });
    }
    if (watch_.stopped()) throw Failure(kStopped, path_ + ": stopped");
    if (next_ == entries_.size()) return nullptr;
    return &entries_[next_++];
  }
  void Stop() noexcept override { watch_.Stop(); }
  void SetProgress(Progress progress) override {
    progress_ = std::move(progress);
    // Reads ask it too, told the sources handed so far, so that one long source stops within a
    // read rather than when it is done.
    watch_.SetProgress([this](std::int64_t, std::int64_t) {
      return !progress_ || progress_(static_cast<std::int64_t>(entries_.size()), 0);
    });
  }

 private:
  void Source(const SourceEntry& entry, const ImageBytes& images) override {
    if (entry.level == 0) top_ = entry.shown;
    WalkEntry walked;
    walked.path = entry.shown;
    if (entry.level > 0 && entry.shown.size() > top_.size() && entry.shown.starts_with(top_)) {
      walked.member = entry.shown.substr(top_.size() + 1);
    }
    walked.skipped = entry.skipped;
    walked.damaged = entry.damaged;
    if (entry.failure) walked.damaged = Translated(*entry.failure).text();
    walked.searched = entry.skipped.empty() && !entry.failure;
    if (walked.searched) {
      Result& result = walked.result;
      for (std::size_t i = 0; i < entry.rows.size(); ++i) {
        if (!kept_) kept_ = std::make_shared<Kept>(os_);
        const std::vector<std::uint8_t> bytes = images.Read(i);
        result.images.push_back(ImageOf(entry.rows[i]));
        result.images.back().extents = {kept_->Add(bytes)};
      }
      result.exit_status = ExitStatus(entry.outcome);
      result.end = EndName(entry.outcome.end);
      result.text = ClosingText(entry.outcome, entry.shown);
      result.summary = SummaryText(entry.outcome);
      result.signature_hits = entry.outcome.signature_hits;
      result.walked = true;
      result.kept = kept_;
    }
    entries_.push_back(std::move(walked));
    if (progress_ && !progress_(static_cast<std::int64_t>(entries_.size()), 0)) watch_.Stop();
  }
  bool Cancelled() override { return watch_.stopped(); }

  std::string path_;
  CollectionOptions options_;
  Watch watch_;
  HostOs os_;
  Progress progress_;
  bool walked_ = false;
  std::string top_;
  std::shared_ptr<Kept> kept_;
  std::vector<WalkEntry> entries_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Walk> OpenWalk(const std::string& path, bool archives, std::int64_t max_member) {
  return std::make_unique<OpenedWalk>(path, archives, max_member);
}

std::int64_t ReadImage(const Result& result, std::size_t index, const Source* source,
                       std::span<std::uint8_t> into) {
  if (index >= result.images.size()) {
    throw Failure(kMisuse, "no image " + std::to_string(index) + " in this result");
  }
  const Image& image = result.images[index];
  if (static_cast<std::uint64_t>(image.size) > into.size()) {
    throw Failure(kBufferTooSmall, "image " + std::to_string(index) + " has " +
                                       std::to_string(image.size) + " bytes, the buffer " +
                                       std::to_string(into.size()));
  }
  if (result.walked) return ReadKept(result, image, into);
  const Origin* origin = source != nullptr ? Opened(*source).origin().get() : result.origin.get();
  if (origin == nullptr) {
    throw Failure(kMisuse, "the images of a descriptor are read through its source");
  }
  const std::span<std::uint8_t> bytes = into.first(static_cast<std::size_t>(image.size));
  try {
    const OpenedFile opened = Guarded([&] { return origin->OpenAgain(); });
    const FileIdentity& identity = opened.file->identity();
    if (identity.volume != result.volume || identity.file != result.file_id) {
      throw Failure(kSourceChanged, origin->shown() + ": not the file that was searched");
    }
    CallerBuffer buffer(bytes);
    bool fits = true;
    if (image.kind == Kind::kChain) {
      Guarded([&] {
        WalkChainImage(*opened.file, image.start, [&](std::span<const std::uint8_t> block) {
          const auto part = fits ? buffer.Next(std::ssize(block)) : std::nullopt;
          fits = part.has_value();
          if (fits) std::copy(block.begin(), block.end(), part->begin());
        });
        return true;
      });
    }
    for (const Extent& extent : image.extents) {
      const auto part = buffer.Next(extent.size);
      if (!part) throw Failure(3, "romcarve: internal error: an image's places exceed its size");
      Guarded([&] {
        opened.file->Peek(extent.offset + 1, *part);
        return true;
      });
    }
    if (!fits || !buffer.Full()) {
      throw Failure(kSourceChanged, origin->shown() + ": changed since it was searched");
    }
    Sha256 digest;
    digest.Update(bytes);
    if (digest.HexDigest() != image.sha256) {
      throw Failure(kSourceChanged, origin->shown() + ": changed since it was searched");
    }
  } catch (...) {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    throw;
  }
  return image.size;
}

// A path that is an archive, where a run found nothing: its members are the walk's to search.
void RefuseArchive(const Origin& origin) {
  if (dynamic_cast<const PathOrigin*>(&origin) == nullptr) return;
  HostOs os;
  const std::string hint = ArchiveHintText(os, origin.shown(), "romcarve_walk");
  if (!hint.empty()) throw Failure(kArchive, hint, origin.shown());
}

Result Extract(Source& source, const std::string& target, Replace replace) {
  std::vector<std::string> written;
  try {
    Result result = Watched(Opened(source), [&] {
      OpenSource& open = Opened(source);
      FileSink files(open.os(), PolicyOf(replace));
      return RunInto(open, target, files, &written);
    });
    if (result.images.empty()) RefuseArchive(*Opened(source).origin());
    return result;
  } catch (Failure& failure) {
    failure.SetWritten(std::move(written));
    throw;
  }
}

}  // namespace romcarve::lib

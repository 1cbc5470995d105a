#include "run/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "console/error_report.h"
#include "files/error.h"
#include "files/file_marks.h"
#include "files/file_type.h"
#include "files/held_directory.h"
#include "files/host_threads.h"
#include "files/image_sink.h"
#include "files/interrupt.h"
#include "files/names.h"
#include "files/target_file.h"
#include "print/diagnostics.h"
#include "print/printers.h"
#include "print/words.h"
#include "report/exit_status.h"
#include "report/tally.h"
#include "run/catch_failure.h"
#include "run/deep_search.h"
#include "run/gated_os.h"
#include "run/listing.h"
#include "run/progress_line.h"
#include "run/run.h"
#include "run/walk.h"
#include "scan/read_ahead.h"
#include "specific/specific_search.h"

namespace romcarve {

namespace {

// Whether `directory` holds, right in it, a program or an archive: what a PATH holds, not OUTDIR.
// Looks at a bounded number of entries, for a hint only.
bool HoldsUpdaters(Os& os, const std::string& directory) {
  constexpr std::size_t kMostLookedAt = 256;
  const auto names = os.ListDirectory(directory);
  if (!names) return false;
  std::size_t looked_at = 0;
  for (const std::string& name : *names) {
    if (name == "." || name == ".." || ++looked_at > kMostLookedAt) continue;
    const std::string path = Join(directory, name);
    struct stat info {};
    if (os.Stat(path, info) != 0 || !S_ISREG(info.st_mode)) continue;
    const int fd = os.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) continue;
    const bool updater = ProtectedKind([&](void* data, std::size_t size, std::int64_t offset) {
                           return os.Pread(fd, data, size, offset);
                         }).has_value();
    os.Close(fd);
    if (updater) return true;
  }
  return false;
}

// A source of the walk and, when it is an archive, its members.
struct Result {
  bool done = false;
  DeepEntries entries;
};

// OUTDIR itself, as the user named it, links and all: made when missing, as mkdir makes it, but
// never a missing directory above it.
void MakeOutdir(Os& os, const std::string& outdir) {
  struct stat info {};
  if (os.Stat(outdir, info) == 0) {
    if (!S_ISDIR(info.st_mode)) throw ErrorFromErrno(ENOTDIR, outdir);
    return;
  }
  if (errno != ENOENT) throw ErrorFromErrno(errno, outdir);
  if (os.MakeDirectory(outdir, 0777) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) throw ErrorFromErrno(errno, outdir);
  std::size_t end = outdir.size();
  while (end > 1 && IsPathSeparator(outdir[end - 1])) --end;
  throw RunError(ErrorNumber::kPathNotFound, ParentDirectory(outdir.substr(0, end)),
                 "a directory on the path does not exist");
}

// The parts of a source's images directory below OUTDIR.
std::vector<std::string> PartsBelow(const std::string& outdir, const std::string& directory) {
  return PathComponents(std::string_view(directory).substr(outdir.size()));
}

// The directories between OUTDIR and a source's images, made as needed and opened one inside the
// other from OUTDIR's handle: none may be a link, so nothing the batch writes goes through a link
// planted under OUTDIR, and no directory swapped for one between a check and a use leads out.
int OpenImageDirectory(Os& os, int outdir_fd, const std::string& outdir,
                       const std::string& directory) {
  const std::vector<std::string> parts = PartsBelow(outdir, directory);
  // Where they all exist, one walk.
  if (const int fd = OpenByParts(os, outdir_fd, parts); fd >= 0) return fd;
  HeldDirectory current(os, -1);
  std::string shown = outdir;
  for (const std::string& part : parts) {
    const int at = current.get() >= 0 ? current.get() : outdir_fd;
    const std::string made = Join(shown, part);
    int fd = os.OpenDirectoryBeneath(at, part);
    // Another worker may make the same directory at the same moment.
    if (fd < 0 && errno == ENOENT) {
      if (os.MakeDirectoryAt(at, part, 0777) == 0) {
        // A new directory's name outlives a power cut as an image's does.
        if (os.SyncDirectory(at) != 0) throw ErrorFromErrno(errno, shown);
      } else if (errno != EEXIST) {
        if (RefusedByDirectory(errno)) throw DirectoryError(errno, shown);
        throw ErrorFromErrno(errno, made);
      }
      fd = os.OpenDirectoryBeneath(at, part);
    }
    if (fd < 0) {
      const int error = errno;
      struct stat info {};
      const bool found = os.StatAt(at, part, info) == 0;
      if (error == ELOOP || (found && S_ISLNK(info.st_mode))) throw LinkNotFollowed(made);
      if (found && !S_ISDIR(info.st_mode)) {
        const std::string what = S_ISREG(info.st_mode) ? "a file" : KindOfFile(info);
        throw RunError(ErrorFromErrno(ENOTDIR, made).number(), made,
                       made + " is " + what + ", not a directory");
      }
      // Made or found a moment ago and gone now: taken away under the batch, as OUTDIR can be.
      if (RefusedByDirectory(error)) throw DirectoryError(error, made);
      throw ErrorFromErrno(error, made);
    }
    shown = made;
    current.Reset(fd);
  }
  if (current.get() < 0) return os.OpenDirectoryBeneath(outdir_fd, "");
  return current.Release();
}

// The images of one source, into its directory under OUTDIR, held open from the first image on.
class UnderOutdir final : public ImageSink {
 public:
  UnderOutdir(Os& os, int outdir_fd, const std::string& outdir, const std::string& directory,
              TargetPolicy policy)
      : os_(os),
        outdir_fd_(outdir_fd),
        outdir_(outdir),
        directory_(directory),
        policy_(policy),
        held_(os, -1) {}

  [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile& source,
                                                    const ImageInfo& info) override {
    if (held_.get() < 0) held_.Reset(OpenImageDirectory(os_, outdir_fd_, outdir_, directory_));
    std::string name = BaseName(info.name.typed);
    written_.push_back(name);
    return std::make_unique<Output>(*this, source, info.name.typed, std::move(name));
  }

  // The directory flushed once its images are all in place and its stale ones gone, before
  // the source's line can say they are written.
  void Sync() {
    if (held_.get() >= 0 && os_.SyncDirectory(held_.get()) != 0) {
      throw DirectoryError(errno, directory_);
    }
  }

  // True once its directory was found moved, and the images written into it taken back.
  [[nodiscard]] bool moved() const { return moved_; }

  // What an earlier run left under the names a run gives images and this one did not write.
  // Only regular files go, so nothing the batch does not make is ever removed.
  void RemoveStaleImages() {
    if (policy_ == TargetPolicy::kKeepAll) return;
    if (held_.get() < 0) held_.Reset(OpenByParts(os_, outdir_fd_, PartsBelow(outdir_, directory_)));
    if (held_.get() < 0) return;  // none, or none the batch could have made
    FileName name{std::string(kDefaultTarget), std::string(kDefaultTarget)};
    do {
      if (std::find(written_.begin(), written_.end(), name.typed) != written_.end()) continue;
      struct stat info {};
      if (os_.StatAt(held_.get(), name.typed, info) == 0 && S_ISREG(info.st_mode)) {
        os_.UnlinkAt(held_.get(), name.typed);
      }
    } while (AdvanceTargetName(name));
  }

 private:
  // An image that is removed again when its directory no longer lies where it was made.
  class Output final : public ImageOutput {
   public:
    Output(UnderOutdir& under, const SourceFile& source, const std::string& typed, std::string name)
        : under_(under),
          name_(name),
          file_(under.os_, source, typed, under.policy_,
                TargetPlace{under.held_.get(), under.directory_, std::move(name), false}) {}
    void WriteNext(std::span<const std::uint8_t> buffer) override { file_.WriteNext(buffer); }
    void Commit() override {
      file_.Commit();
      under_.CheckStillThere(name_);
    }

   private:
    UnderOutdir& under_;
    std::string name_;
    TargetFile file_;
  };

  // A directory moved away while its images were written leaves them where their names under
  // OUTDIR no longer lead, perhaps through a link put in its place: they go again, all of them.
  void CheckStillThere(const std::string& name) {
    const HeldDirectory again(os_, OpenByParts(os_, outdir_fd_, PartsBelow(outdir_, directory_)));
    const auto here = os_.IdentifyDirectory(held_.get());
    if (again.get() >= 0 && here && os_.IdentifyDirectory(again.get()) == here) return;
    for (const std::string& written : written_) os_.UnlinkAt(held_.get(), written);
    moved_ = true;
    throw RunError(ErrorNumber::kAccessDenied, Join(directory_, name),
                   directory_ + " was moved while its image was written; not followed");
  }

  Os& os_;
  int outdir_fd_;
  const std::string& outdir_;
  const std::string& directory_;
  TargetPolicy policy_;
  HeldDirectory held_;
  std::vector<std::string> written_;
  bool moved_ = false;
};

// The list mode over a collection prints the batch's JSON Lines as they are, its names those
// under OUTDIR, but text of its own, with each image's SHA-256.
std::unique_ptr<Printer> BatchPrinter(OutputFormat format, bool listing, Console& console) {
  switch (format) {
    case OutputFormat::kText:
      break;
    case OutputFormat::kJson:
      return BatchJsonLines(console);
  }
  return listing ? ListCollectionText(console) : BatchText(console);
}

// Shared with its workers: one still stuck in a call when the batch ends without it keeps what
// it works on.
class Batch : public std::enable_shared_from_this<Batch> {
 public:
  // `listing`: the list mode over a collection, which writes nothing and has no OUTDIR; the
  // names it shows are those under OUTDIR.
  Batch(const Options& options, Console& console, Os& os, bool listing)
      : options_(options),
        console_(console),
        os_(os),
        gate_(os),
        listing_(listing),
        printer_(BatchPrinter(options.format, listing, console)),
        outdir_(listing ? std::string() : options.operands.front()),
        outdir_fd_(gate_, -1) {}

  int Run() {
    if (!listing_) {
      (void)CreationMask();  // before the workers
      if (auto failure = CatchFailure([&] {
            MakeOutdir(os_, outdir_);
            outdir_fd_.Reset(os_.OpenDirectory(outdir_));
            if (outdir_fd_.get() < 0) throw DirectoryError(errno, outdir_);
          })) {
        if (!failure->error) return ReportFailure(console_, *failure);
        // A batch that could not begin ends as one stopped before its first source.
        fatal_ = std::move(failure->error);
        return End();
      }
    }
    SayWhenArchivesUnavailable(console_, Archive::Unavailable());
    Walk walk(os_, outdir_, listing_ ? std::nullopt : os_.IdentifyPath(outdir_));
    const std::size_t first = listing_ ? 0 : 1;
    const std::size_t paths = options_.operands.size() - first;
    for (std::size_t k = first; k < options_.operands.size(); ++k) walk.Add(options_.operands[k]);
    sources_ = walk.Sources();
    if (walk.dropped_parts()) {
      console_.Diagnostic(
          "romcarve: the leading \"/\" and the \"..\" parts of a PATH are left out of its "
          "directory under OUTDIR");
    }
    const std::string no_source = walk.NoSource(paths);
    results_.resize(sources_.size());
    for (const WalkedSource& source : sources_) bytes_total_ += source.size;

    const InterruptsDeferred deferred;
    RunWorkers();
    console_.Progress("");
    for (; printed_ < results_.size(); ++printed_) {
      if (results_[printed_].done) Print(printed_);
    }
    const int status = End();
    if (!no_source.empty() && !fatal_) console_.Diagnostic("romcarve: no source: " + no_source);
    if (!listing_ && !fatal_ && walk.paths_missing() == paths && HoldsUpdaters(os_, outdir_)) {
      PrintSwappedOutdirHint(console_, outdir_, std::span(options_.operands).subspan(1));
    }
    // What the batch did is only known from its lines: lines that did not arrive are a failure.
    if (const int lost = ReportLostOutput(console_); lost != 0) return lost;
    return status;
  }

 private:
  void RunWorkers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto wanted =
        static_cast<std::size_t>(options_.jobs > 0 ? options_.jobs : static_cast<int>(cores));
    const std::size_t workers =
        kHostHasThreads
            ? std::clamp<std::size_t>(std::min(wanted, sources_.size()), 1, kMostWorkers)
            : 1;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    working_on_.assign(workers, kIdle);
    reached_ = std::make_unique<std::atomic<std::int64_t>[]>(workers);
    if (kHostHasThreads) {
      const InterruptsKeptFromThreads main_thread_only;
      for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([batch = shared_from_this(), w] { batch->Work(w); });
      }
    } else {
      Work(0);
    }

    const auto started = std::chrono::steady_clock::now();
    auto drawn = started - std::chrono::seconds(1);
    std::optional<std::chrono::steady_clock::time_point> interrupted;
    std::unique_lock lock(mutex_);
    for (;;) {
      PrintFinished(lock);
      if (stopped_workers_ == workers) break;
      const auto now = std::chrono::steady_clock::now();
      if (interrupted && now - *interrupted >= kGrace) break;
      if (now - drawn >= std::chrono::milliseconds(100)) {
        drawn = now;
        DrawProgress(now - started);
      }
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (PendingInterrupt() != 0) stop_ = true;
      // Nothing on standard output reaches anyone: the batch stops as for an error.
      if (console_.OutputError() != 0 && !stop_) {
        stop_ = true;
        StopAsIfInterrupted();
      }
      if (PendingInterrupt() != 0 && !interrupted) interrupted = now;
    }
    if (stopped_workers_ < workers) {
      AbandonStuckWorkers();
      gate_.Shut(std::chrono::milliseconds(50));
    }
    std::vector<bool> stopped;
    for (const std::size_t i : working_on_) stopped.push_back(i == kStopped);
    lock.unlock();
    for (std::size_t w = 0; w < threads.size(); ++w) {
      if (stopped[w]) {
        threads[w].join();
      } else {
        threads[w].detach();
      }
    }
  }

  // In walk order, whatever order the workers finish in. Called with the mutex held.
  void PrintFinished(std::unique_lock<std::mutex>& lock) {
    while (!fatal_ && printed_ < results_.size() && results_[printed_].done) {
      lock.unlock();
      Print(printed_);
      lock.lock();
      ++printed_;
    }
  }

  // A worker still in its source long after the interruption is stuck in a call that may never
  // return: its source is shown interrupted and its temporary file removed without it. Called
  // with the mutex held.
  void AbandonStuckWorkers() {
    abandoned_ = true;
    RemoveTemporaryFiles();
    for (const std::size_t i : working_on_) {
      if (i >= results_.size()) continue;
      SourceEntry stuck;
      stuck.path = sources_[i].path;
      stuck.shown = sources_[i].path;
      stuck.images = sources_[i].images;
      stuck.interrupted = true;
      results_[i].entries = DeepEntries(std::move(stuck));
      results_[i].done = true;
    }
  }

  void Work(std::size_t worker) {
    const ReadAheadMeter meter(reached_[worker]);
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= sources_.size() || stop_) break;
      reached_[worker].store(0);
      {
        const std::lock_guard lock(mutex_);
        working_on_[worker] = i;
      }
      Result result = RunOne(sources_[i]);
      const std::lock_guard lock(mutex_);
      working_on_[worker] = kIdle;
      // Once the batch has stopped for an error or gone on without this worker, what it
      // finishes is no longer reported.
      if (fatal_ || abandoned_) break;
      for (const SourceEntry& entry : result.entries) {
        if (entry.failure && !fatal_) {
          if (auto stopping = Stopping(*entry.failure)) {
            fatal_ = std::move(stopping);
            fatal_at_ = entry.shown;
            stop_ = true;
            StopAsIfInterrupted();
          }
        }
        if (entry.interrupted) stop_ = true;
      }
      result.done = true;
      results_[i] = std::move(result);
      bytes_done_ += sources_[i].size;
      ++sources_done_;
      changed_.notify_all();
      // Without threads the one worker is the printing thread too: each source shows as it ends.
      if (!kHostHasThreads) {
        std::unique_lock printing(mutex_, std::adopt_lock);
        PrintFinished(printing);
        printing.release();
      }
    }
    const std::lock_guard lock(mutex_);
    working_on_[worker] = kStopped;
    ++stopped_workers_;
    changed_.notify_all();
  }

  // A file or member searched as a single run searches it, its images in its own directory.
  class Searcher final : public EntrySearcher {
   public:
    explicit Searcher(Batch& batch) : batch_(batch) {}

    void Search(SourceFile& source, SourceEntry& searched) override {
      if (batch_.listing_) {
        Listed(source, searched);
        return;
      }
      UnderOutdir under(batch_.gate_, batch_.outdir_fd_.get(), batch_.outdir_, searched.images,
                        batch_.options_.targets);
      HashingSink hashing(under);
      ImageRows rows;
      const std::string target = Join(searched.images, std::string(kDefaultTarget));
      try {
        searched.failure = CatchFailure([&] {
          searched.outcome =
              romcarve::Extract(source, searched.shown, {target, target}, rows, hashing);
        });
      } catch (const Interrupted&) {
        if (!under.moved()) searched.rows = rows.rows();
        throw;
      }
      if (!under.moved()) searched.rows = rows.rows();
      if (!searched.failure) under.RemoveStaleImages();
      if (!searched.failure) searched.failure = CatchFailure([&] { under.Sync(); });
    }

    // Also when another worker has stopped the batch: the rest of an archive waits no longer.
    bool Stops(const SourceEntry& searched) override {
      return batch_.stop_ || (searched.failure && batch_.Stopping(*searched.failure));
    }

   private:
    // What the batch would write, hashed and let go.
    class Discarding final : public ImageSink {
     public:
      [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile&,
                                                        const ImageInfo&) override {
        return std::make_unique<DiscardedOutput>();
      }
    };

    static void Listed(SourceFile& source, SourceEntry& searched) {
      Discarding discarding;
      SearchEntry(source, searched, discarding);
    }

    Batch& batch_;
  };

  Result RunOne(const WalkedSource& source) {
    Result result;
    SourceEntry top;
    top.path = source.path;
    top.origin = NameOrigin::kFound;
    top.shown = source.path;
    top.images = source.images;
    if (!source.skipped.empty()) {
      top.skipped = source.skipped;
      result.entries = DeepEntries(std::move(top));
      return result;
    }
    Searcher searcher(*this);
    try {
      SearchDeep(gate_, searcher, options_.max_member, std::move(top), result.entries);
    } catch (const Interrupted&) {
      // The entry it stopped in says so.
    }
    return result;
  }

  // What makes every later source fail too stops the batch, with the error of what failed: a
  // full disk, or OUTDIR or a directory under it gone or unwritable, by its own name.
  [[nodiscard]] std::optional<RunError> Stopping(const Failure& failure) {
    if (!failure.error) return std::nullopt;
    // The temporary directory, by its own name.
    if (failure.shared) return failure.error;
    switch (failure.error->number()) {
      case ErrorNumber::kDiskFull:
      case ErrorNumber::kCannotCreate:
      case ErrorNumber::kWriteFault:
        return failure.error;
      default:
        break;
    }
    if (listing_) return std::nullopt;
    if (auto unusable = Unusable(outdir_)) return unusable;
    if (IsDirectoryError(*failure.error)) return AsReport(*failure.error);
    return std::nullopt;
  }

  // Why `directory` takes no images, as the error report gives it.
  [[nodiscard]] std::optional<RunError> Unusable(const std::string& directory) {
    struct stat info {};
    int error = 0;
    if (gate_.Stat(directory, info) != 0 ||
        (S_ISDIR(info.st_mode) && gate_.Access(directory, W_OK | X_OK) != 0)) {
      error = errno;
    } else if (!S_ISDIR(info.st_mode)) {
      error = ENOTDIR;
    }
    if (error == 0) return std::nullopt;
    return AsReport(DirectoryError(error, directory));
  }

  // A directory's error already names it in its reason.
  static RunError AsReport(const RunError& error) { return {error.number(), "", error.reason()}; }

  // Called with the mutex held.
  void DrawProgress(std::chrono::steady_clock::duration elapsed) {
    // Within the sources being searched too, as far as each has been read.
    std::int64_t bytes_done = bytes_done_;
    for (std::size_t w = 0; w < working_on_.size(); ++w) {
      if (working_on_[w] < sources_.size()) {
        bytes_done += std::min(reached_[w].load(), sources_[working_on_[w]].size);
      }
    }
    console_.Progress(
        ProgressText(sources_done_, sources_.size(), bytes_done, bytes_total_, elapsed));
  }

  // The first file of this batch that holds each image, by SHA-256, in walk order.
  std::string FirstHolder(const CommittedImage& row) {
    const auto [at, first] = holders_.emplace(row.sha256, row.info.name.typed);
    return first ? std::string() : at->second;
  }

  void Print(std::size_t i) {
    console_.Progress("");
    for (const SourceEntry& entry : results_[i].entries) {
      tally_.Count(entry);
      std::vector<std::string> duplicates;
      for (const CommittedImage& row : entry.rows) duplicates.push_back(FirstHolder(row));
      printer_->BatchEntry(entry, duplicates);
    }
    // Printed, a source's entries are needed no more: their spool's file is closed.
    results_[i].entries = DeepEntries();
  }

  int End() {
    BatchEnd end;
    end.tally = tally_;
    end.distinct_images = static_cast<std::int64_t>(holders_.size());
    end.interrupt = PendingInterrupt();
    end.fatal = fatal_;
    end.fatal_at = fatal_at_;
    end.status = fatal_               ? static_cast<int>(fatal_->number())
                 : end.interrupt != 0 ? 128 + end.interrupt
                                      : tally_.Status();
    printer_->BatchEnded(end);
    return end.status;
  }

  // How long an interrupted batch waits for a worker to notice.
  static constexpr std::chrono::milliseconds kGrace{700};
  static constexpr std::size_t kIdle = static_cast<std::size_t>(-1);
  static constexpr std::size_t kStopped = static_cast<std::size_t>(-2);

  // A copy: a stuck worker may outlive the caller's.
  const Options options_;
  Console& console_;
  Os& os_;        // the main thread's
  GatedOs gate_;  // the workers', and what they may still hold when the batch ends without them
  bool listing_;
  std::unique_ptr<Printer> printer_;
  std::string outdir_;
  HeldDirectory outdir_fd_;
  std::vector<WalkedSource> sources_;
  std::vector<Result> results_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::size_t stopped_workers_ = 0;
  std::optional<RunError> fatal_;
  std::string fatal_at_;  // the source or member it happened in
  bool abandoned_ = false;
  std::vector<std::size_t> working_on_;                   // each worker's source, kIdle or kStopped
  std::unique_ptr<std::atomic<std::int64_t>[]> reached_;  // how far each worker has read it
  std::int64_t bytes_total_ = 0;
  std::int64_t bytes_done_ = 0;
  std::size_t sources_done_ = 0;

  // Read and written by the printing thread only.
  std::size_t printed_ = 0;
  std::map<std::string, std::string> holders_;
  Tally tally_;
};

}  // namespace

int RunBatch(const Options& options, Console& console, Os& os) {
  return std::make_shared<Batch>(options, console, os, false)->Run();
}

int RunCollectionList(const Options& options, Console& console, Os& os) {
  return std::make_shared<Batch>(options, console, os, true)->Run();
}

}  // namespace romcarve

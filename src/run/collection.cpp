/*
 * Searches a collection one source at a time and hands each entry, with its images' bytes, to a
 * visitor. While a source is searched, its images are appended to a scratch file and noted as
 * spans under the entry's image directory. Handing over starts once the source and its members
 * have all been searched, and reads go back through those spans. The scratch file, its end offset
 * and the span map belong to one source and are dropped together before the next.
 */
#include "run/collection.h"

#include <map>
#include <optional>
#include <utility>

#include "files/interrupt.h"
#include "files/names.h"
#include "files/scratch.h"
#include "files/source_file.h"
#include "run/catch_failure.h"
#include "run/deep_search.h"
#include "run/listing.h"
#include "run/run.h"
#include "run/walk.h"

namespace romcarve {

namespace {

// Where one image's bytes lie in the scratch file.
struct Span {
  std::int64_t begin = 0;
  std::int64_t size = 0;
};

// Searches as the batch does, every committed image's bytes kept in one scratch file, by the
// directory each entry's images get (which no two entries of a source share).
class Keeper final : public EntrySearcher {
 public:
  Keeper(Os& os, CollectionVisitor& visitor) : os_(os), visitor_(visitor) {}

  void Search(SourceFile& source, SourceEntry& searched) override {
    Capture capture(*this);
    SearchEntry(source, searched, capture);
    // Assigned, not appended: an archive whose members could not all be read is searched a second
    // time under the same key, and the later spans must replace the earlier ones.
    kept_[searched.images] = std::move(capture.committed);
  }

  bool Stops(const SourceEntry& searched) override {
    return visitor_.Cancelled() || (searched.failure && searched.failure->shared);
  }

  // Hands `entry` over with its images' bytes.
  void Hand(const SourceEntry& entry) {
    // An entry that was never searched, such as a skipped one, has no key here and gets an empty
    // span list.
    const auto at = kept_.find(entry.images);
    const Bytes bytes(*this, at == kept_.end() ? std::vector<Span>() : at->second);
    visitor_.Source(entry, bytes);
  }

  // The bytes of one source and its members are let go once they are handed over.
  void Forget() {
    // The three go together: a span or end offset kept past the reset would point into a file that
    // no longer exists.
    kept_.clear();
    scratch_.reset();
    end_ = 0;
  }

 private:
  class Capture final : public ImageSink {
   public:
    explicit Capture(Keeper& keeper) : keeper_(keeper) {}
    [[nodiscard]] std::unique_ptr<ImageOutput> Create(const SourceFile&,
                                                      const ImageInfo&) override {
      return std::make_unique<Output>(*this);
    }
    // In commit order, which is the index that Read takes.
    std::vector<Span> committed;

   private:
    class Output final : public ImageOutput {
     public:
      // The start is fixed on creation, so one output must finish writing before the next is
      // created. With 100 bytes kept, a new image starts as {100, 0}; writes of 60 and 40 bytes
      // land at 100 and 160, leaving {100, 100} and an end of 200.
      explicit Output(Capture& capture) : capture_(capture), span_{capture.keeper_.end_, 0} {}
      void WriteNext(std::span<const std::uint8_t> buffer) override {
        Keeper& keeper = capture_.keeper_;
        if (!keeper.scratch_) keeper.scratch_.emplace(keeper.os_);
        // Images are written one after another: this one's bytes end the file.
        keeper.scratch_->Write(buffer, span_.begin + span_.size);
        span_.size += static_cast<std::int64_t>(buffer.size());
        keeper.end_ = span_.begin + span_.size;
      }
      // Without this call the bytes stay in the scratch file, but no span leads to them.
      void Commit() override { capture_.committed.push_back(span_); }

     private:
      Capture& capture_;
      Span span_;
    };
    Keeper& keeper_;
  };

  class Bytes final : public ImageBytes {
   public:
    Bytes(const Keeper& keeper, std::vector<Span> spans)
        : keeper_(keeper), spans_(std::move(spans)) {}
    [[nodiscard]] std::vector<std::uint8_t> Read(std::size_t index) const override {
      const Span& span = spans_.at(index);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(span.size));
      // An image committed without a write may have no scratch file behind it, so an empty span
      // must not touch it.
      if (span.size > 0) keeper_.scratch_->Read(bytes, span.begin);
      return bytes;
    }

   private:
    const Keeper& keeper_;
    std::vector<Span> spans_;
  };

  Os& os_;
  CollectionVisitor& visitor_;
  std::optional<ScratchFile> scratch_;
  std::int64_t end_ = 0;
  std::map<std::string, std::vector<Span>> kept_;
};

}  // namespace

void WalkCollection(Os& os, std::span<const std::string> paths, const CollectionOptions& options,
                    CollectionVisitor& visitor) {
  Walk walk(os, std::string(), std::nullopt);
  for (const std::string& path : paths) walk.Add(path);
  Keeper keeper(os, visitor);
  for (const WalkedSource& source : walk.Sources()) {
    if (visitor.Cancelled()) return;
    SourceEntry top;
    top.path = source.path;
    top.origin = NameOrigin::kFound;
    top.shown = source.path;
    top.images = source.images;
    top.skipped = source.skipped;
    DeepEntries entries;
    if (!top.skipped.empty()) {
      entries = DeepEntries(std::move(top));
    } else if (options.archives) {
      SearchDeep(os, keeper, options.max_member, std::move(top), entries);
    } else {
      std::optional<SourceFile> file;
      top.failure = CatchFailure([&] {
        file.emplace(os, top.path, top.origin);
        top.size = file->FileLength();
      });
      if (file) keeper.Search(*file, top);
      entries = DeepEntries(std::move(top));
    }
    bool stop = false;
    for (const SourceEntry& entry : entries) {
      // Leaves only the inner loop, so that Forget still runs. The entry with the shared failure
      // has been handed over by then.
      if (stop || visitor.Cancelled()) break;
      keeper.Hand(entry);
      stop = entry.failure && entry.failure->shared;
    }
    keeper.Forget();
    if (stop) return;
  }
}

}  // namespace romcarve

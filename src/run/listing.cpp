#include "run/listing.h"

#include <memory>
#include <utility>

#include "files/interrupt.h"
#include "files/names.h"
#include "run/catch_failure.h"
#include "run/run.h"

namespace romcarve {

class HashingSink::Digest final : public ImageOutput {
 public:
  explicit Digest(std::unique_ptr<ImageOutput> next) : next_(std::move(next)) {}
  void WriteNext(std::span<const std::uint8_t> buffer) override {
    next_->WriteNext(buffer);
    sha_.Update(buffer);
  }
  void Commit() override {
    next_->Commit();
    // Taken after the inner commit, so one that throws leaves Sha256() empty, as before any
    // commit.
    digest_ = sha_.HexDigest();
  }
  [[nodiscard]] std::string Sha256() const override { return digest_; }

 private:
  std::unique_ptr<ImageOutput> next_;
  romcarve::Sha256 sha_;
  std::string digest_;
};

void SearchEntry(SourceFile& source, SourceEntry& searched, ImageSink& images) {
  HashingSink hashing(images);
  ImageRows rows;
  const std::string target = Join(searched.images, std::string(kDefaultTarget));
  try {
    searched.failure = CatchFailure([&] {
      searched.outcome = Extract(source, searched.shown, {target, target}, rows, hashing);
    });
  } catch (const Interrupted&) {
    searched.rows = rows.rows();
    throw;
  }
  searched.rows = rows.rows();
}

std::unique_ptr<ImageOutput> HashingSink::Create(const SourceFile& source, const ImageInfo& info) {
  return std::make_unique<Digest>(next_.Create(source, info));
}

}  // namespace romcarve

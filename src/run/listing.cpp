/*
 * Hashes each image's bytes on their way to the next output, so that its SHA-256 needs no second
 * read of the image.
 */
#include "run/listing.h"

#include <memory>
#include <utility>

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

std::unique_ptr<ImageOutput> HashingSink::Create(const SourceFile& source, const ImageInfo& info) {
  return std::make_unique<Digest>(next_.Create(source, info));
}

}  // namespace romcarve

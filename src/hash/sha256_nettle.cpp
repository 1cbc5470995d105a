/*
 * Implements Sha256 on nettle's context, which the constructor starts, Update feeds in order and
 * HexDigest finishes.
 */
#include <nettle/sha2.h>

#include <array>

#include "hash/sha256.h"

namespace romcarve {

struct Sha256::State {
  sha256_ctx context{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

// Defaulted here because unique_ptr can delete State only where it is a complete type.
Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  sha256_update(&state_->context, bytes.size(), bytes.data());
}

std::string Sha256::HexDigest() {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&state_->context, digest.size(), digest.data());
  return HexOf(digest);
}

}  // namespace romcarve

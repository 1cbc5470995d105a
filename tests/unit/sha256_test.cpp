/*
 * Checks Sha256 against fixed hex digests, each input hashed once whole and once in pieces. Both
 * helpers use a fresh hash per input, so if only the pieces fail, suspect what Update carries
 * between calls.
 */
#include "hash/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace romcarve {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string InOneCall(const Bytes& bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

// Pieces of every length from 0 up, so that the block edges fall everywhere.
std::string InUnevenPieces(const Bytes& bytes) {
  Sha256 hash;
  std::size_t at = 0;
  // Lengths run 0, 13, 104, 741, 200 and so on. A zero length makes an empty Update, and 13
  // follows it, so the loop still advances. Empty input skips Update altogether.
  for (std::size_t piece = 0; at < bytes.size(); piece = (piece * 7 + 13) % 1000) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    hash.Update({bytes.data() + at, n});
    at += n;
  }
  return hash.HexDigest();
}

TEST(Sha256, KnownDigestsInOneCallAndInPieces) {
  Bytes counting((1 << 20) + 1);
  for (std::size_t i = 0; i < counting.size(); ++i) {
    // The cast wraps at 256: index 36 gives 255, index 37 gives 6.
    counting[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  const struct {
    const char* label;
    Bytes bytes;
    const char* digest;
  } cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", {'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"1 MiB of 0x5A", Bytes(1 << 20, 0x5A),
       "bf63d8a95fcc2e64619813aae35fdcbe871fdd9264caa3f365eb3aed0f679129"},
      {"2^20 + 1 bytes of 0x5A", Bytes((1 << 20) + 1, 0x5A),
       "54ee86addafa96efebf6ea851e26f523c2e6dab06c80b1e69375b75cbc11ad28"},
      {"2^20 + 1 counting bytes", counting,
       "75059752ce0b546127d584a3992627babb59950933c6d82d10ad46fec48e7c96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(InOneCall(c.bytes), c.digest);
    EXPECT_EQ(InUnevenPieces(c.bytes), c.digest);
  }
}

}  // namespace
}  // namespace romcarve

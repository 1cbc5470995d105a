/*
 * Turns digest bytes into lower-case hexadecimal text, high half first: 0x3F becomes "3f".
 */
#include "hash/sha256.h"

namespace romcarve {

std::string HexOf(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace romcarve

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace romcarve {

// SHA-256 from the host's own library: nettle on Linux, CNG on Windows.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything given, in lower-case hexadecimal; ends the hash.
  [[nodiscard]] std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32 bytes of a digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string HexOf(std::span<const std::uint8_t> digest);

}  // namespace romcarve

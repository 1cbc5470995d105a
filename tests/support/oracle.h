// SHA-256 from OpenSSL, a library the tool does not use, to check the tool's own digests by.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "support/harness.h"

namespace romcarve::test {

inline std::string OracleSha256(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace romcarve::test

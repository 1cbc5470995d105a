// SHA-256 from Windows' own CNG (bcrypt.dll), so that romcarve.exe needs no library beside it.
#include <windows.h>
// bcrypt.h needs what windows.h declares.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "hash/sha256.h"

namespace romcarve {

namespace {

constexpr std::size_t kDigestSize = 32;

void Check(NTSTATUS status, const char* call) {
  if (BCRYPT_SUCCESS(status)) return;
  if (static_cast<DWORD>(status) == static_cast<DWORD>(STATUS_NO_MEMORY)) throw std::bad_alloc();
  char text[96];
  std::snprintf(text, sizeof text, "%s failed with status 0x%08lX", call,
                static_cast<unsigned long>(status));
  throw std::runtime_error(text);
}

// Opening the provider is the costly step; it is opened once and shared, as CNG allows, by every
// hash of the process.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Check(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    return handle;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }

  BCRYPT_HASH_HANDLE hash = nullptr;
};

// Since Windows 7, CNG keeps the hash object itself when given no buffer for it.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  Check(::BCryptCreateHash(Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0),
        "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // CNG counts in ULONG and never writes through this pointer.
  constexpr std::size_t kMostAtOnce = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), kMostAtOnce);
    Check(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(size),
                           0),
          "BCryptHashData");
    bytes = bytes.subspan(size);
  }
}

std::string Sha256::HexDigest() {
  std::array<std::uint8_t, kDigestSize> digest{};
  Check(::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return HexOf(digest);
}

}  // namespace romcarve

// The library's way in for bytes in memory: the fuzz input searched through the C interface, and
// every image read back, into buffers of sizes around its own with canaries behind them, and
// from two threads at once, and held against the facts the search gave for it. A second search
// gives the same, and nothing but running out of memory fails on a source in memory.
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "romcarve.h"

namespace {

[[noreturn]] void Fail(const char* what, const romcarve_error* error = nullptr) {
  std::fprintf(stderr, "library_fuzzer: %s", what);
  if (error != nullptr) {
    std::fprintf(stderr, ": error %d: %s", romcarve_error_number(error),
                 romcarve_error_text(error));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string text;
  char pair[3];
  for (const unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

constexpr unsigned char kCanary = 0xA5;
constexpr std::size_t kGuard = 32;

// Image `index` of `result`, `exact` its bytes, read into buffers of 0, 1, size - 1, size and
// size + 1 bytes: one too small keeps every byte it had, a large enough one gets the image and
// nothing behind it.
void ReadIntoSizes(const romcarve_result* result, std::size_t index,
                   const std::vector<unsigned char>& exact) {
  const std::size_t size = exact.size();
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, size - 1, size, size + 1}) {
    std::vector<unsigned char> buffer(capacity + kGuard, kCanary);
    romcarve_error* error = nullptr;
    const romcarve_int64 read =
        romcarve_result_read(result, index, nullptr, buffer.data(), capacity, &error);
    if (read < 0 && romcarve_error_number(error) == 14) {
      romcarve_error_free(error);
      return;
    }
    std::size_t untouched = 0;
    if (capacity < size) {
      Check(read == -1 && romcarve_error_number(error) == ROMCARVE_BUFFER_TOO_SMALL,
            "a buffer too small is refused");
    } else {
      Check(read == static_cast<romcarve_int64>(size), "read into room enough");
      Check(std::memcmp(buffer.data(), exact.data(), size) == 0, "the image's bytes");
      untouched = size;
    }
    for (std::size_t j = untouched; j < buffer.size(); ++j) {
      Check(buffer[j] == kCanary, "nothing written past the image or into a refused buffer");
    }
    romcarve_error_free(error);
  }
}

// Every image of `result` read by two threads at once gives the bytes of its digest.
void ReadFromTwoThreads(const romcarve_result* result) {
  const auto read_all = [result](bool& held) {
    for (std::size_t i = 0; i < romcarve_result_count(result); ++i) {
      romcarve_image image;
      romcarve_result_image(result, i, &image);
      std::vector<unsigned char> bytes(static_cast<std::size_t>(image.size));
      romcarve_error* error = nullptr;
      const romcarve_int64 read =
          romcarve_result_read(result, i, nullptr, bytes.data(), bytes.size(), &error);
      if (read < 0 && romcarve_error_number(error) == 14) {
        romcarve_error_free(error);
        continue;
      }
      romcarve_error_free(error);
      held = held && read == image.size && Hex(bytes) == image.sha256;
    }
  };
  bool first = true;
  bool second = true;
  std::thread other(read_all, std::ref(second));
  read_all(first);
  other.join();
  Check(first && second, "reads from two threads give the images' bytes");
}

// The digests of a search, in order; empty after a failure for want of memory.
std::vector<std::string> Search(romcarve_source* source, const std::uint8_t* data,
                                std::size_t size) {
  romcarve_error* error = nullptr;
  romcarve_result* result = romcarve_search(source, &error);
  if (result == nullptr) {
    if (romcarve_error_number(error) != 14) Fail("search", error);
    romcarve_error_free(error);
    return {};
  }
  const int status = romcarve_result_exit_status(result);
  Check(status >= 0 && status <= 2, "exit status");
  Check((status == 1) == (romcarve_result_count(result) == 0), "nothing found is status 1");
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < romcarve_result_count(result); ++i) {
    romcarve_image image;
    Check(romcarve_result_image(result, i, &image) == 0, "image");
    Check(image.start >= 1 && image.offset == image.start - 1, "start");
    Check(image.size > 0 && image.size % 16384 == 0, "size in whole blocks");
    const bool copied = image.kind != ROMCARVE_CHAIN;  // a chain leaves out its headers
    Check(!copied || image.offset + image.size <= static_cast<romcarve_int64>(size),
          "a copied image lies within the source");
    Check(image.kind != ROMCARVE_GENERIC || (image.form >= 1 && image.form <= 3), "form");
    Check(image.kind != ROMCARVE_SPECIFIC || (image.row >= 1 && image.row <= 6), "row");

    std::vector<unsigned char> bytes(static_cast<std::size_t>(image.size));
    const romcarve_int64 read = romcarve_read_image(source, i, bytes.data(), bytes.size(), &error);
    if (read < 0 && romcarve_error_number(error) == 14) {
      romcarve_error_free(error);
      break;
    }
    Check(read == image.size, "read gives the image's size");
    Check(Hex(bytes) == image.sha256, "read gives the bytes of the image's digest");
    Check(!copied || std::memcmp(bytes.data(), data + image.offset, bytes.size()) == 0,
          "a copied image is the source's bytes at its offset");
    ReadIntoSizes(result, i, bytes);
    digests.emplace_back(image.sha256);
  }
  ReadFromTwoThreads(result);
  romcarve_result_free(result);
  return digests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  romcarve_error* error = nullptr;
  romcarve_source* source = romcarve_open_memory(data, size, &error);
  if (source == nullptr) Fail("open", error);
  const std::vector<std::string> first = Search(source, data, size);
  const std::vector<std::string> again = Search(source, data, size);
  Check(first.empty() || again.empty() || first == again, "a second search finds the same");
  romcarve_close(source);
  return 0;
}

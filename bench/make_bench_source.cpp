// Writes a benchmark source: make_bench_source KIND SIZE OUTPUT
//   KIND  random | nearmiss | zeros02 | updater
//   SIZE  bytes, or with a suffix K, M or G (powers of 1024)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_sources.h"

namespace {

long long ParseSize(const std::string& text) {
  char* end = nullptr;
  long long size = std::strtoll(text.c_str(), &end, 10);
  const std::string suffix(end);
  if (suffix == "K") size <<= 10;
  if (suffix == "M") size <<= 20;
  if (suffix == "G") size <<= 30;
  if (!suffix.empty() && suffix != "K" && suffix != "M" && suffix != "G") return -1;
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_bench_source random|nearmiss|zeros02|updater SIZE OUTPUT\n");
    return 2;
  }
  const auto kind = romcarve::bench::KindNamed(argv[1]);
  const long long size = ParseSize(argv[2]);
  if (!kind || size < 0) {
    std::fprintf(stderr, "make_bench_source: bad kind or size\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || !romcarve::bench::WriteSource(*kind, size, out) || std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}

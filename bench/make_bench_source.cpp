// Writes a benchmark source: make_bench_source KIND SIZE OUTPUT
//   KIND  random | nearmiss[EVERY] | zeros02 | updater; EVERY the near misses' mean spacing
//         (default 2K), e.g. nearmiss512, nearmiss64K
//   SIZE  bytes, or with a suffix K, M or G (powers of 1024)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench_sources.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_bench_source random|nearmiss[EVERY]|zeros02|updater SIZE OUTPUT\n");
    return 2;
  }
  const auto recipe = romcarve::bench::RecipeNamed(argv[1]);
  const std::int64_t size = romcarve::bench::ParseSize(argv[2]);
  if (!recipe || size < 0) {
    std::fprintf(stderr, "make_bench_source: bad kind or size\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || !romcarve::bench::WriteSource(*recipe, size, out) ||
      std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}

// Throughput of the search kernels, in bytes of source per second: the plain per-window
// first-occurrence searches of both passes, the sweep that replaces them, and both passes
// over a file in the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_sources.h"
#include "files/os.h"
#include "files/source_file.h"
#include "generic/generic_search.h"
#include "scan/literal_set.h"
#include "scan/read_ahead.h"
#include "scan/scan_window.h"
#include "specific/specific_search.h"

namespace {

using romcarve::bench::SourceKind;

constexpr std::int64_t kInMemory = std::int64_t{8} << 20;

const std::vector<std::uint8_t>& Source(SourceKind kind) {
  static std::vector<std::uint8_t> sources[4];
  auto& bytes = sources[static_cast<int>(kind)];
  if (bytes.empty()) bytes = romcarve::bench::MakeSource({kind}, kInMemory);
  return bytes;
}

class Count final : public romcarve::LiteralHits {
 public:
  void Hit(std::size_t, std::size_t) override { ++hits; }
  std::size_t hits = 0;
};

// What each window cost before: one first-occurrence search per pattern, window by window.
void PlainWindows(benchmark::State& state, SourceKind kind, std::int64_t window,
                  std::vector<std::string_view> patterns) {
  const auto& bytes = Source(kind);
  for (auto _ : state) {
    std::int64_t found = 0;
    for (std::size_t base = 0; base + static_cast<std::size_t>(window) <= bytes.size();
         base += 20000) {
      const std::span<const std::uint8_t> view(bytes.data() + base,
                                               static_cast<std::size_t>(window));
      for (const auto pattern : patterns) found += romcarve::FindFirst(view, pattern);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_PlainGenericWindows(benchmark::State& state, SourceKind kind) {
  const auto literals = romcarve::bench::WindowLiterals();
  PlainWindows(state, kind, 20008, {literals.begin(), literals.begin() + 3});
}

void BM_PlainSpecificWindows(benchmark::State& state, SourceKind kind) {
  const auto literals = romcarve::bench::WindowLiterals();
  PlainWindows(state, kind, 20038, {literals.begin() + 3, literals.end()});
}

// All eleven literals in one sweep, a read-ahead block at a time.
void BM_Sweep(benchmark::State& state, SourceKind kind, romcarve::LiteralSet::Kernel kernel) {
  const auto& bytes = Source(kind);
  const romcarve::LiteralSet set(romcarve::bench::WindowLiterals());
  const std::size_t block = romcarve::ReadAhead::kBlock;
  Count count;
  for (auto _ : state) {
    for (std::size_t at = 0; at + block + set.MaxLength() <= bytes.size(); at += block) {
      set.Scan(bytes.data() + at, block, count, kernel);
    }
  }
  benchmark::DoNotOptimize(count.hits);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Both passes of a run in one sweep, reading the file: what a run without a find costs beyond
// starting up. A file of 4 MiB stays in the processor's cache, where the sweep's own work shows;
// one of 64 MiB comes from memory, as a large source does.
void BM_BothPasses(benchmark::State& state, SourceKind kind, std::int64_t size) {
  const auto path =
      std::filesystem::temp_directory_path() /
      ("romcarve-bench-" + std::string(romcarve::bench::NameOf(kind)) + "-" + std::to_string(size));
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    romcarve::bench::WriteSource({kind}, size, out);
    std::fclose(out);
  }
  romcarve::PosixOs os;
  for (auto _ : state) {
    romcarve::SourceFile source(os, path.string());
    const auto length = source.FileLength();
    romcarve::GenericPass generic(source, length / romcarve::kGenericWindowStep,
                                  length % romcarve::kGenericWindowStep);
    romcarve::SpecificPlanner specific(source);
    romcarve::WindowPass* const passes[] = {&generic, &specific};
    romcarve::RunPasses(source, passes);
    benchmark::DoNotOptimize(generic.result());
  }
  state.SetBytesProcessed(state.iterations() * size);
  std::filesystem::remove(path);
}

void Register() {
  for (const auto kind : {SourceKind::kRandom, SourceKind::kNearMiss, SourceKind::kZerosTwos}) {
    const std::string name(romcarve::bench::NameOf(kind));
    benchmark::RegisterBenchmark(("PlainGenericWindows/" + name).c_str(), BM_PlainGenericWindows,
                                 kind);
    benchmark::RegisterBenchmark(("PlainSpecificWindows/" + name).c_str(), BM_PlainSpecificWindows,
                                 kind);
    for (const auto kernel : romcarve::LiteralSet::Kernels()) {
      using Kernel = romcarve::LiteralSet::Kernel;
      const char* kernel_name = kernel == Kernel::kAvx2      ? "avx2"
                                : kernel == Kernel::kSse2    ? "sse2"
                                : kernel == Kernel::kSimd128 ? "simd128"
                                : kernel == Kernel::kNeon    ? "neon"
                                                             : "portable";
      benchmark::RegisterBenchmark(("Sweep/" + name + "/" + kernel_name).c_str(), BM_Sweep, kind,
                                   kernel);
    }
    for (const int mib : {4, 64}) {
      benchmark::RegisterBenchmark(("BothPasses" + std::to_string(mib) + "MiB/" + name).c_str(),
                                   BM_BothPasses, kind, std::int64_t{mib} << 20)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// SPDX-License-Identifier: MIT
// CRC-32 over the 20,480,000 bytes an operation checksums and over one 256 KiB
// chunk: every path this CPU can run, and zlib's crc32 as the baseline.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "crc32/crc32.h"
#include "crc32/crc32_paths.h"

namespace mox::bench {
namespace {

// Each benchmark fills its buffer from the same seed, so zlib and every path checksum identical
// bytes at a given size. Registration comes first and attaches both sizes; the library then calls
// the functions with one size in range(0). Crc32Update takes no path argument, so the path is
// forced before the loop and set back to the best one after it.
constexpr std::int64_t kSizes[] = {20'480'000, 262'144};

void BM_Crc32(benchmark::State& state, mox::detail::Crc32Path path) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Buffer data = RandomBuffer(n, 1);
  if (!mox::detail::ForceCrc32Path(path)) {
    state.SkipWithError("path not available");
    return;
  }
  for (auto _ : state) {
    // Passing the result on keeps the compiler from dropping the call as dead code.
    benchmark::DoNotOptimize(mox::Crc32Update(0, data.get(), static_cast<std::int32_t>(n)));
    benchmark::ClobberMemory();
  }
  // Ten iterations over 262,144 bytes count as 2,621,440 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  mox::detail::ForceCrc32Path(mox::detail::BestCrc32Path());
}

void BM_Crc32Zlib(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Buffer data = RandomBuffer(n, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, data.get(), static_cast<uInt>(n)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

void RegisterCrc32Benchmarks() {
  auto* zlib = benchmark::RegisterBenchmark("crc32/zlib", BM_Crc32Zlib);
  for (std::int64_t n : kSizes) zlib->Arg(n);
  for (mox::detail::Crc32Path path : mox::detail::kAllCrc32Paths) {
    const std::string name = std::string("crc32/") + mox::detail::Crc32PathName(path);
    // Tested before registering, so an unavailable path gets a note on stderr, not a benchmark
    // that only reports an error.
    if (!mox::detail::Crc32PathAvailable(path)) {
      std::fprintf(stderr, "%s: not available on this CPU or in this build, not measured\n", name.c_str());
      continue;
    }
    auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_Crc32, path);
    for (std::int64_t n : kSizes) b->Arg(n);
  }
}

}  // namespace mox::bench

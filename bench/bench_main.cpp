// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include "bench_support.h"

// Registers the CRC-32 and scramble benchmarks before running them; an argument the library does
// not recognize ends it with status 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mox::bench::RegisterCrc32Benchmarks();
  mox::bench::RegisterScrambleBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include "bench_support.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  moxbench::RegisterCrc32Benchmarks();
  moxbench::RegisterScrambleBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

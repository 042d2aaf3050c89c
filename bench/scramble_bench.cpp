// SPDX-License-Identifier: MIT
// The block scramble and its inverse over one 256 KiB chunk pair and over whole
// blocks, against the byte-at-a-time loop they replaced. Bytes per second count
// the head and the tail bytes together.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "format/mox_format.h"

namespace mox::bench {
namespace {

constexpr std::int64_t kSizes[] = {262'144, mox::BlockSize};

// The scramble as one byte per step, as the engine had it: the baseline.
__attribute__((noinline)) void ScrambleByteLoop(std::uint8_t* head, std::uint8_t* tail, std::size_t count,
                                                std::int64_t offset) {
  auto phase = static_cast<std::uint8_t>(offset & 0xFF);
  for (std::size_t k = 0; k < count; ++k) {
    auto h = static_cast<std::uint8_t>(head[k] ^ static_cast<std::uint8_t>(phase + k));
    head[k] = h;
    tail[k] = static_cast<std::uint8_t>(tail[k] ^ h);
  }
}

template <void (*Transform)(std::uint8_t*, std::uint8_t*, std::size_t, std::int64_t)>
void BM_Transform(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Buffer head = RandomBuffer(n, 2), tail = RandomBuffer(n, 3);
  for (auto _ : state) {
    Transform(head.get(), tail.get(), n, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

}  // namespace

void RegisterScrambleBenchmarks() {
  for (std::int64_t n : kSizes) {
    benchmark::RegisterBenchmark("scramble/byte_loop", BM_Transform<ScrambleByteLoop>)->Arg(n);
    benchmark::RegisterBenchmark("scramble/vector", BM_Transform<mox::ScrambleChunk>)->Arg(n);
    benchmark::RegisterBenchmark("unscramble/vector", BM_Transform<mox::UnscrambleChunk>)->Arg(n);
  }
}

}  // namespace mox::bench

// SPDX-License-Identifier: MIT
// Buffers shared by the micro-benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

namespace mox::bench {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// `size` pseudo-random bytes at a 4096-byte boundary, as the operations' chunk
// buffers are.
inline Buffer RandomBuffer(std::size_t size, std::uint32_t seed) {
  const std::size_t rounded = (size + 4095) / 4096 * 4096;
  Buffer b(static_cast<std::uint8_t*>(std::aligned_alloc(4096, rounded)));
  std::mt19937 gen(seed);
  for (std::size_t i = 0; i < rounded; ++i) b.get()[i] = static_cast<std::uint8_t>(gen() >> 24);
  return b;
}

void RegisterCrc32Benchmarks();
void RegisterScrambleBenchmarks();

}  // namespace mox::bench

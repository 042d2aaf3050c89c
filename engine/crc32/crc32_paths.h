// SPDX-License-Identifier: MIT
// The ways Crc32Update can compute a checksum, and the switch that tests and
// benchmarks use to pick one. Nothing else in the program needs this header:
// Crc32Update chooses the fastest path the CPU supports on its first call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu_features.h"

namespace mox::detail {

enum class Crc32Path {
  ByteTable,   // Crc32Table, one byte at a time: the reference
  Slice16,     // 16 bytes at a time through 16 tables; any CPU
  Pclmul,      // 128-bit carry-less folding (x86 PCLMULQDQ, SSE4.1)
  Vpclmul256,  // 256-bit folding (VPCLMULQDQ with AVX2)
  Vpclmul512,  // 512-bit folding (VPCLMULQDQ with AVX-512)
};

inline constexpr Crc32Path kAllCrc32Paths[] = {Crc32Path::ByteTable, Crc32Path::Slice16, Crc32Path::Pclmul,
                                               Crc32Path::Vpclmul256, Crc32Path::Vpclmul512};

const char* Crc32PathName(Crc32Path path);

// True when this build contains the path (the compiler could build it).
bool Crc32PathBuilt(Crc32Path path);

// True when a CPU with these features, under an OS that saves the registers
// they name, can run the path's kernel, whether or not this build contains it.
bool Crc32PathRunsOn(Crc32Path path, const cpu::Features& features);

// True when this build contains the path and this CPU and OS can run it:
// Crc32PathBuilt(path) && Crc32PathRunsOn(path, cpu::Detected()).
bool Crc32PathAvailable(Crc32Path path);

// The fastest path in this build that such a CPU can run.
Crc32Path BestCrc32PathOn(const cpu::Features& features);

// The path Crc32Update uses unless one is forced: BestCrc32PathOn(cpu::Detected()).
Crc32Path BestCrc32Path();

// For tests and benchmarks: makes Crc32Update use `path` from now on, in every
// thread. Returns false, changing nothing, when the path is not available.
// ForceCrc32Path(BestCrc32Path()) returns to the normal choice.
bool ForceCrc32Path(Crc32Path path);
Crc32Path CurrentCrc32Path();

// A kernel advances the CRC register (the complemented running value) over n
// bytes (any n; the folding kernels hand inputs under 16 bytes to Slice16).
using Crc32Kernel = std::uint32_t (*)(std::uint32_t reg, const std::uint8_t* p, std::size_t n);

Crc32Kernel ActiveCrc32Kernel();

std::uint32_t Crc32Bytewise(std::uint32_t reg, const std::uint8_t* p, std::size_t n);
std::uint32_t Crc32Slice16(std::uint32_t reg, const std::uint8_t* p, std::size_t n);
// Present only in builds whose compiler has the instructions (see engine/CMakeLists.txt).
std::uint32_t Crc32Pclmul(std::uint32_t reg, const std::uint8_t* p, std::size_t n);
std::uint32_t Crc32Vpclmul256(std::uint32_t reg, const std::uint8_t* p, std::size_t n);
std::uint32_t Crc32Vpclmul512(std::uint32_t reg, const std::uint8_t* p, std::size_t n);

}  // namespace mox::detail

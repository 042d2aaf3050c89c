// SPDX-License-Identifier: MIT
// CRC-32 by 256-bit carry-less folding (VPCLMULQDQ on AVX2 registers: two 128-bit
// folds per instruction), for CPUs that have VPCLMULQDQ without AVX-512.
// Compiled with -mavx2 -mvpclmulqdq; called only when the CPU and OS support them.
#include "crc32/x86/crc32_fold.h"

namespace mox::detail {

std::uint32_t Crc32Vpclmul256(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  return Crc32Fold<Vector256>(reg, p, n);
}

}  // namespace mox::detail

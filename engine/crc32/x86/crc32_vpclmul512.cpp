// SPDX-License-Identifier: MIT
// CRC-32 by 512-bit carry-less folding (VPCLMULQDQ on AVX-512 registers: four
// 128-bit folds per instruction). Compiled with AVX-512 and VPCLMULQDQ enabled;
// called only when the CPU and the OS support them.
#include "crc32/x86/crc32_fold.h"

namespace mox::detail {

std::uint32_t Crc32Vpclmul512(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  return Crc32Fold<Vector512>(reg, p, n);
}

}  // namespace mox::detail

// SPDX-License-Identifier: MIT
// CRC-32 by 128-bit carry-less folding (PCLMULQDQ). Compiled with -msse4.1 -mpclmul;
// called only when the CPU has both.
#include "crc32/x86/crc32_fold.h"

namespace mox::detail {

std::uint32_t Crc32Pclmul(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  return Crc32Fold<Vector128>(reg, p, n);
}

}  // namespace mox::detail

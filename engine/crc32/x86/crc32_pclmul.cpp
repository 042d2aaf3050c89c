// CRC-32 by 128-bit carry-less folding (PCLMULQDQ). Compiled with -msse4.1 -mpclmul;
// called only when the CPU has both.
#include "crc32/x86/crc32_fold128.h"
#include "crc32/crc32_paths.h"

namespace mox::detail {

std::uint32_t Crc32Pclmul(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  if (n < 16) return Crc32Slice16(reg, p, n);
  if (n < 128) return Crc32Fold128Short(reg, p, n);

  // Eight accumulators over 128-byte strides keep eight independent multiply
  // chains in flight, enough to cover the multiplier's latency.
  const __m128i by1024 = Constants128(kCrc32FoldBy1024);
  __m128i a0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i a1 = Load128(p + 16), a2 = Load128(p + 32), a3 = Load128(p + 48);
  __m128i a4 = Load128(p + 64), a5 = Load128(p + 80), a6 = Load128(p + 96), a7 = Load128(p + 112);
  p += 128;
  n -= 128;
  for (; n >= 128; n -= 128, p += 128) {
    a0 = Fold128(a0, by1024, Load128(p));
    a1 = Fold128(a1, by1024, Load128(p + 16));
    a2 = Fold128(a2, by1024, Load128(p + 32));
    a3 = Fold128(a3, by1024, Load128(p + 48));
    a4 = Fold128(a4, by1024, Load128(p + 64));
    a5 = Fold128(a5, by1024, Load128(p + 80));
    a6 = Fold128(a6, by1024, Load128(p + 96));
    a7 = Fold128(a7, by1024, Load128(p + 112));
  }
  // Join them, each folded forward by its distance from the last.
  const __m128i by512 = Constants128(kCrc32FoldBy512);
  a0 = Fold128(a0, by512, a4);
  a1 = Fold128(a1, by512, a5);
  a2 = Fold128(a2, by512, a6);
  a3 = Fold128(a3, by512, a7);
  const __m128i by256 = Constants128(kCrc32FoldBy256);
  a0 = Fold128(a0, by256, a2);
  a1 = Fold128(a1, by256, a3);
  a0 = Fold128(a0, Constants128(kCrc32FoldBy128), a1);
  return Finish128(a0, p, n);
}

}  // namespace mox::detail

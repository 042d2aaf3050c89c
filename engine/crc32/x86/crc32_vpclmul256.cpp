// CRC-32 by 256-bit carry-less folding (VPCLMULQDQ on AVX2 registers: two 128-bit
// folds per instruction), for CPUs that have VPCLMULQDQ without AVX-512.
// Compiled with -mavx2 -mvpclmulqdq; called only when the CPU and OS support them.
#include "crc32/x86/crc32_fold128.h"
#include "crc32/crc32_paths.h"

namespace mox::detail {
namespace {

__m256i Constants256(const std::uint64_t (&k)[2]) { return _mm256_broadcastsi128_si256(Constants128(k)); }

__m256i Load256(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Two lanes at once: a * x^d + b.
__m256i Fold256(__m256i a, __m256i k, __m256i b) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11)),
                          b);
}

}  // namespace

std::uint32_t Crc32Vpclmul256(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  if (n < 16) return Crc32Slice16(reg, p, n);
  if (n < 256) return Crc32Fold128Short(reg, p, n);

  // Eight accumulators of two lanes: 256 bytes a round, folded forward by 2048 bits.
  const __m256i by2048 = Constants256(kCrc32FoldBy2048);
  __m256i a0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m256i a1 = Load256(p + 32), a2 = Load256(p + 64), a3 = Load256(p + 96);
  __m256i a4 = Load256(p + 128), a5 = Load256(p + 160), a6 = Load256(p + 192), a7 = Load256(p + 224);
  p += 256;
  n -= 256;
  for (; n >= 256; n -= 256, p += 256) {
    a0 = Fold256(a0, by2048, Load256(p));
    a1 = Fold256(a1, by2048, Load256(p + 32));
    a2 = Fold256(a2, by2048, Load256(p + 64));
    a3 = Fold256(a3, by2048, Load256(p + 96));
    a4 = Fold256(a4, by2048, Load256(p + 128));
    a5 = Fold256(a5, by2048, Load256(p + 160));
    a6 = Fold256(a6, by2048, Load256(p + 192));
    a7 = Fold256(a7, by2048, Load256(p + 224));
  }
  const __m256i by1024 = Constants256(kCrc32FoldBy1024);
  a0 = Fold256(a0, by1024, a4);
  a1 = Fold256(a1, by1024, a5);
  a2 = Fold256(a2, by1024, a6);
  a3 = Fold256(a3, by1024, a7);
  const __m256i by512 = Constants256(kCrc32FoldBy512);
  a0 = Fold256(a0, by512, a2);
  a1 = Fold256(a1, by512, a3);
  const __m256i by256 = Constants256(kCrc32FoldBy256);
  a0 = Fold256(a0, by256, a1);
  for (; n >= 32; n -= 32, p += 32) a0 = Fold256(a0, by256, Load256(p));

  const __m128i one = Fold128(_mm256_castsi256_si128(a0), Constants128(kCrc32FoldBy128),
                              _mm256_extracti128_si256(a0, 1));
  return Finish128(one, p, n);
}

}  // namespace mox::detail

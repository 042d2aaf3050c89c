// CRC-32 by 512-bit carry-less folding (VPCLMULQDQ on AVX-512 registers: four
// 128-bit folds per instruction). Compiled with AVX-512 and VPCLMULQDQ enabled;
// called only when the CPU and the OS support them.
#include "crc32/x86/crc32_fold128.h"
#include "crc32/crc32_paths.h"

namespace mox::detail {
namespace {

__m512i Constants512(const std::uint64_t (&k)[2]) {
  const auto lo = static_cast<long long>(k[0]), hi = static_cast<long long>(k[1]);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

__m512i Load512(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// Four lanes at once: a * x^d + b.
__m512i Fold512(__m512i a, __m512i k, __m512i b) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), b,
                                   0x96);  // three-way XOR
}

}  // namespace

std::uint32_t Crc32Vpclmul512(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  if (n < 16) return Crc32Slice16(reg, p, n);
  if (n < 256) return Crc32Fold128Short(reg, p, n);

  // Four accumulators of four lanes: 256 bytes a round, folded forward by 2048 bits.
  const __m512i by2048 = Constants512(kCrc32FoldBy2048);
  __m512i a0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m512i a1 = Load512(p + 64), a2 = Load512(p + 128), a3 = Load512(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; n -= 256, p += 256) {
    a0 = Fold512(a0, by2048, Load512(p));
    a1 = Fold512(a1, by2048, Load512(p + 64));
    a2 = Fold512(a2, by2048, Load512(p + 128));
    a3 = Fold512(a3, by2048, Load512(p + 192));
  }
  const __m512i by512 = Constants512(kCrc32FoldBy512);
  a0 = Fold512(a0, by512, a1);
  a2 = Fold512(a2, by512, a3);
  a0 = Fold512(a0, Constants512(kCrc32FoldBy1024), a2);
  for (; n >= 64; n -= 64, p += 64) a0 = Fold512(a0, by512, Load512(p));

  // Four lanes to two, two to one.
  // (Masked extracts: the plain ones and the casts trip a false "may be used
  // uninitialised" warning inside GCC 12's own header.)
  const __m256i lanes01 = _mm512_maskz_extracti64x4_epi64(0xF, a0, 0);
  const __m256i lanes23 = _mm512_maskz_extracti64x4_epi64(0xF, a0, 1);
  const __m256i by256 = _mm256_broadcastsi128_si256(Constants128(kCrc32FoldBy256));
  const __m256i half = _mm256_ternarylogic_epi64(_mm256_clmulepi64_epi128(lanes01, by256, 0x00),
                                                 _mm256_clmulepi64_epi128(lanes01, by256, 0x11), lanes23, 0x96);
  const __m128i one = Fold128(_mm256_castsi256_si128(half), Constants128(kCrc32FoldBy128),
                              _mm256_extracti128_si256(half, 1));
  return Finish128(one, p, n);
}

}  // namespace mox::detail

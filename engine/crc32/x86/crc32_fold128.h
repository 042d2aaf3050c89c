// 128-bit folding steps shared by the carry-less multiply kernels (see the
// mathematics in crc32.cpp). Include only from files compiled with at least
// -msse4.1 -mpclmul. Everything here has internal linkage on purpose: each kernel
// file compiles it for its own instruction set, and no copy built for a newer
// CPU may be merged into the others by the linker.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crc32/crc32_constants.h"

namespace mox::detail {
namespace {

inline __m128i Constants128(const std::uint64_t (&k)[2]) {
  return _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
}

inline __m128i Load128(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// a * x^d + b, for the constants of a fold by d bits.
inline __m128i Fold128(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// The register from the last accumulator: a * x^32 mod G.
inline std::uint32_t Reduce128(__m128i a) {
  const __m128i final = Constants128(kCrc32Final);
  const __m128i barrett = Constants128(kCrc32Barrett);
  // H * x^96 + L * x^32, under 96 bits: bits 32..127.
  __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(a, final, 0x00), _mm_slli_si128(_mm_srli_si128(a, 8), 4));
  // Its top 32 bits (bits 32..63) times x^64, added to the rest: R in the high half.
  const __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(t, final, 0x10), t);
  const auto rr = static_cast<std::uint64_t>(_mm_extract_epi64(r, 1));
  const auto r1 = static_cast<std::uint32_t>(rr);        // degrees 63..32
  const auto r0 = static_cast<std::uint32_t>(rr >> 32);  // degrees 31..0
  // Barrett: q = floor(R1 * mu / x^32), then R mod G = R0 + (q * G mod x^32).
  const __m128i q = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(r1)), barrett, 0x00);
  const __m128i qg = _mm_clmulepi64_si128(_mm_cvtsi32_si128(_mm_cvtsi128_si32(q)), barrett, 0x10);
  return r0 ^ static_cast<std::uint32_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(qg)) >> 32);
}

// Finishes a message whose bytes before p are in the accumulator a, with n more
// bytes at p. At least 16 bytes of the message lie before p + n.
inline std::uint32_t Finish128(__m128i a, const std::uint8_t* p, std::size_t n) {
  const __m128i by128 = Constants128(kCrc32FoldBy128);
  for (; n >= 16; n -= 16, p += 16) a = Fold128(a, by128, Load128(p));
  if (n != 0) {
    // The last n < 16 bytes D: a * x^(8n) + D. The first n bytes of a (its
    // highest degrees) move past 128 bits and are folded by 128; the other
    // 16 - n bytes move up by n bytes, and D fills the bytes that frees. D is
    // the end of one load of the message's last 16 bytes.
    alignas(16) static constexpr std::uint8_t kShuffle[48] = {
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const __m128i last = Load128(p + n - 16);
    const __m128i toEnd = Load128(kShuffle + n);       // a's bytes 0..n-1 to 16-n..15
    const __m128i toFront = Load128(kShuffle + 16 + n);  // a's bytes n..15 to 0..15-n; 0x80 after
    const __m128i carried = _mm_shuffle_epi8(a, toEnd);
    const __m128i kept = _mm_blendv_epi8(_mm_shuffle_epi8(a, toFront), last, toFront);
    a = Fold128(carried, by128, kept);
  }
  return Reduce128(a);
}

// Any message of at least 16 bytes, 16 bytes at a time: for short inputs and
// for the kernels' small cases.
inline std::uint32_t Crc32Fold128Short(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  const __m128i first = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  return Finish128(first, p + 16, n - 16);
}

}  // namespace
}  // namespace mox::detail

// SPDX-License-Identifier: MIT
// The carry-less folding kernel, written once for every vector width (see the
// mathematics in crc32.cpp): the 128-bit steps every width starts and ends with,
// a small struct per width with its vector type and operations, and the loop
// over them, Crc32Fold<Vector>. Include only from files compiled with at least
// -msse4.1 -mpclmul; the wider vectors exist only where their instructions are
// enabled. Everything here has internal linkage on purpose: each kernel file
// compiles it for its own instruction set, and no copy built for a newer CPU may
// be merged into the others by the linker.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crc32/crc32_constants.h"
#include "crc32/crc32_paths.h"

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
    const __m128i toEnd = Load128(kShuffle + n);         // a's bytes 0..n-1 to 16-n..15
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

// The constants that fold a lane forward by kBits bits.
template <std::size_t kBits>
constexpr const std::uint64_t (&FoldBy())[2] {
  if constexpr (kBits == 128)
    return kCrc32FoldBy128;
  else if constexpr (kBits == 256)
    return kCrc32FoldBy256;
  else if constexpr (kBits == 512)
    return kCrc32FoldBy512;
  else if constexpr (kBits == 1024)
    return kCrc32FoldBy1024;
  else {
    static_assert(kBits == 2048, "tools/gen_crc32_constants.py writes no constants for this distance");
    return kCrc32FoldBy2048;
  }
}

// The vector widths. Each has kBytes / 16 lanes of 128 bits that fold side by
// side, and kAccumulators registers: enough independent multiply chains in
// flight to cover the multiplier's latency. A wider vector also has its Half,
// the width its two halves are joined into.
struct Vector128 {
  using V = __m128i;
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kAccumulators = 8;
  static V Constants(const std::uint64_t (&k)[2]) { return Constants128(k); }
  static V Load(const std::uint8_t* p) { return Load128(p); }
  static V Fold(V a, V k, V b) { return Fold128(a, k, b); }
  static V AddToFirstLane(V a, __m128i x) { return _mm_xor_si128(a, x); }
};

#if defined(__AVX2__) && defined(__VPCLMULQDQ__)
// VPCLMULQDQ on AVX2 registers: two 128-bit folds per instruction.
struct Vector256 {
  using V = __m256i;
  using Half = Vector128;
  static constexpr std::size_t kBytes = 32;
  static constexpr std::size_t kAccumulators = 8;
  static V Constants(const std::uint64_t (&k)[2]) { return _mm256_broadcastsi128_si256(Constants128(k)); }
  static V Load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static V Fold(V a, V k, V b) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11)), b);
  }
  static V AddToFirstLane(V a, __m128i x) { return _mm256_xor_si256(a, _mm256_zextsi128_si256(x)); }
  static __m128i Low(V a) { return _mm256_castsi256_si128(a); }
  static __m128i High(V a) { return _mm256_extracti128_si256(a, 1); }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__VPCLMULQDQ__)
// VPCLMULQDQ on AVX-512 registers: four 128-bit folds per instruction. Four
// accumulators already hold sixteen lanes.
struct Vector512 {
  using V = __m512i;
  using Half = Vector256;
  static constexpr std::size_t kBytes = 64;
  static constexpr std::size_t kAccumulators = 4;
  static V Constants(const std::uint64_t (&k)[2]) {
    const auto lo = static_cast<long long>(k[0]), hi = static_cast<long long>(k[1]);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
  }
  static V Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static V Fold(V a, V k, V b) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), b,
                                     0x96);  // three-way XOR
  }
  static V AddToFirstLane(V a, __m128i x) { return _mm512_xor_si512(a, _mm512_zextsi128_si512(x)); }
  // (Masked extracts: the plain ones and the casts trip a false "may be used
  // uninitialised" warning inside GCC 12's own header.)
  static __m256i Low(V a) { return _mm512_maskz_extracti64x4_epi64(0xF, a, 0); }
  static __m256i High(V a) { return _mm512_maskz_extracti64x4_epi64(0xF, a, 1); }
};
#endif

// One 128-bit lane from a vector: its halves joined, the first folded forward by
// the second's width, down to one lane.
template <class Vector>
__m128i ToOneLane(typename Vector::V a) {
  if constexpr (Vector::kBytes == 16) {
    return a;
  } else {
    using Half = typename Vector::Half;
    return ToOneLane<Half>(Half::Fold(Vector::Low(a), Half::Constants(FoldBy<Half::kBytes * 8>()), Vector::High(a)));
  }
}

// kCount accumulators over consecutive vectors of the message.
template <class Vector, std::size_t kCount>
struct Accumulators {
  typename Vector::V a[kCount];
};

// The accumulators joined into one: each of the first half folded forward by
// the half's length onto its partner in the second half, and again until one is
// left.
template <class Vector, std::size_t kCount, std::size_t... I>
Accumulators<Vector, kCount / 2> JoinHalves(const Accumulators<Vector, kCount>& x, std::index_sequence<I...>) {
  const typename Vector::V by = Vector::Constants(FoldBy<kCount / 2 * Vector::kBytes * 8>());
  return {{Vector::Fold(x.a[I], by, x.a[I + kCount / 2])...}};
}

template <class Vector, std::size_t kCount>
typename Vector::V Join(const Accumulators<Vector, kCount>& x) {
  if constexpr (kCount == 1) {
    return x.a[0];
  } else {
    return Join(JoinHalves(x, std::make_index_sequence<kCount / 2>()));
  }
}

// The accumulators I..., one per vector of a stride, over every whole stride;
// then what is left, a vector and then 16 bytes at a time.
template <class Vector, std::size_t... I>
std::uint32_t FoldStrides(std::uint32_t reg, const std::uint8_t* p, std::size_t n, std::index_sequence<I...>) {
  using V = typename Vector::V;
  constexpr std::size_t kWidth = Vector::kBytes;
  constexpr std::size_t kStride = kWidth * sizeof...(I);
  Accumulators<Vector, sizeof...(I)> x = {{Vector::Load(p + I * kWidth)...}};
  x.a[0] = Vector::AddToFirstLane(x.a[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += kStride;
  n -= kStride;
  const V byStride = Vector::Constants(FoldBy<kStride * 8>());
  for (; n >= kStride; n -= kStride, p += kStride)
    x = {{Vector::Fold(x.a[I], byStride, Vector::Load(p + I * kWidth))...}};
  V one = Join(x);
  const V byWidth = Vector::Constants(FoldBy<kWidth * 8>());
  for (; n >= kWidth; n -= kWidth, p += kWidth) one = Vector::Fold(one, byWidth, Vector::Load(p));
  return Finish128(ToOneLane<Vector>(one), p, n);
}

// The kernel for one vector width: short inputs by slicing or 16 bytes at a
// time, the rest in strides of kAccumulators vectors.
template <class Vector>
std::uint32_t Crc32Fold(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  if (n < 16) return Crc32Slice16(reg, p, n);
  if (n < Vector::kBytes * Vector::kAccumulators) return Crc32Fold128Short(reg, p, n);
  return FoldStrides<Vector>(reg, p, n, std::make_index_sequence<Vector::kAccumulators>());
}

}  // namespace
}  // namespace mox::detail

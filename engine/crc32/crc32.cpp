// SPDX-License-Identifier: MIT
// The reference CRC-32 and the public entry point. The faster forms live in
// crc32_slice16.cpp and x86/ (one folding loop, x86/crc32_fold.h, built for three
// vector widths); crc32_dispatch.cpp picks one. All of them rest on the
// arithmetic below.
//
// THE MATHEMATICS
//
// Bits are coefficients of polynomials over GF(2), where adding is XOR and
// multiplying is carry-less. A message of n bits is the polynomial M(x) whose
// first bit is the coefficient of x^(n-1); within a byte the low bit comes first
// (the "reflected" order of zlib and IEEE 802.3). The CRC is
//
//     crc = (M(x) * x^32 + I(x) * x^n) mod G(x),  G = x^32 + x^26 + ... + x + 1,
//
// then complemented; I(x) is the complemented seed standing in front of the
// message. The 32-bit register holds a polynomial of degree < 32 in the same
// reflected order: bit 31 is the coefficient of x^0, bit 0 that of x^31.
//
// Byte at a time: one more byte b makes the state r * x^8 + b * x^32. The low
// byte of r (its highest degrees) XOR b is the part that reaches degree 32 or
// more; Crc32Table holds its reduction mod G, and r >> 8 is the rest moved up
// by x^8. That is the loop in Crc32Bytewise.
//
// Slicing by 16: the same step taken for 16 bytes at once. Each byte's
// contribution is its table value followed by k zero bytes, k = 15 - position,
// precomputed as kCrc32Slice16[k]; the register's 4 bytes XOR into the first 4.
//
// Folding: nothing requires reducing mod G after every byte. Any A with
// A = M (mod G) gives the same crc, so a 128-bit accumulator A can stand for all
// the bytes read so far. Reading 128 more bits D means A * x^128 + D; writing A
// as H * x^64 + L (H the first 64 bits),
//
//     A * x^128 + D = H * (x^192 mod G) + L * (x^128 mod G) + D   (mod G),
//
// two 64 x 32-bit carry-less products (PCLMULQDQ), each under 96 bits, and the
// new accumulator again fits in 128. Folding by d bits instead of 128 uses
// x^(d+64) and x^d; several accumulators over interleaved blocks hide the
// multiplier's latency, and are joined at the end by folding each forward by its
// distance from the last. The seed is XORed into the first 32 message bits,
// which is I(x) * x^n's share.
//
// Carry-less products of reflected operands: with bit j of a 64-bit operand the
// coefficient of x^(63-j), the 128-bit product has bit k = x^(126-k), but the
// 128-bit accumulator reads bit k as x^(127-k). Every product therefore comes
// out multiplied by x, which is why each constant for x^e is x^(e-1) mod G
// (tools/gen_crc32_constants.py, which writes crc32_constants.h).
//
// The end: crc = A * x^32 mod G for the last accumulator A = H * x^64 + L.
// H * x^96 + L * x^32 is brought under 96 bits with x^96 mod G, its top 32 bits
// then folded down with x^64 mod G, leaving R of 64 bits, R = R1 * x^32 + R0.
// Barrett reduction finds R mod G without division: with mu = floor(x^64 / G),
// the quotient q = floor(R1 * x^32 / G) equals floor(R1 * mu / x^32) exactly
// (over GF(2) the error term has negative degree), and R mod G = R0 + the low 32
// bits of q * G. Two more products, and the result is the register.
#include "crc32/crc32.h"

#include <mutex>

#include "crc32/crc32_paths.h"

namespace mox {

std::uint32_t Crc32Table[256];
std::atomic<bool> Crc32TableReady{false};

namespace {
constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // G without x^32, reflected
std::once_flag tableOnce;
}  // namespace

void BuildCrc32Table() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
    Crc32Table[n] = c;
  }
  Crc32TableReady.store(true, std::memory_order_release);
}

namespace detail {

std::uint32_t Crc32Bytewise(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) reg = Crc32Table[(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

}  // namespace detail

std::uint32_t Crc32Update(std::uint32_t seed, const void* data, std::int32_t count) {
  // The once_flag only matters when several threads make the first call together.
  if (!Crc32TableReady.load(std::memory_order_acquire)) std::call_once(tableOnce, BuildCrc32Table);
  if (count <= 0) return seed;
  const auto* p = static_cast<const std::uint8_t*>(data);
  return detail::ActiveCrc32Kernel()(seed ^ 0xFFFFFFFFu, p, static_cast<std::size_t>(count)) ^ 0xFFFFFFFFu;
}

namespace {

// Product of two polynomials modulo G, both in the register's reflected order.
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1u) ? (b >> 1) ^ kPolynomial : b >> 1;  // b *= x
  }
  return product;
}

}  // namespace

std::uint32_t Crc32Shift(std::uint32_t seed, std::uint64_t length) {
  // Feeding n zero bytes through the register multiplies it by x^(8n); the final
  // XORs cancel between the two sides of the identity in the header.
  std::uint32_t result = seed;
  std::uint32_t power = 1u << 23;  // x^8: one byte
  for (std::uint64_t n = length; n != 0; n >>= 1) {
    if (n & 1u) result = MultiplyModP(power, result);
    power = MultiplyModP(power, power);
  }
  return result;
}

}  // namespace mox

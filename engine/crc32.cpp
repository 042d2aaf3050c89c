#include "engine/crc32.h"

#include <mutex>

namespace mox {

std::uint32_t Crc32Table[256];
std::atomic<bool> Crc32TableReady{false};

namespace {
constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // x^32 + ... + 1, bit-reversed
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

std::uint32_t Crc32Update(std::uint32_t seed, const void* data, std::int32_t count) {
  std::uint32_t r = seed ^ 0xFFFFFFFFu;
  // The once_flag only matters when several threads make the first call together.
  if (!Crc32TableReady.load(std::memory_order_acquire)) std::call_once(tableOnce, BuildCrc32Table);
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::int32_t i = 0; i < count; ++i) r = Crc32Table[(r ^ p[i]) & 0xFFu] ^ (r >> 8);
  return r ^ 0xFFFFFFFFu;
}

namespace {

// Product of two polynomials modulo the CRC polynomial, both in the reflected form
// the register uses: bit 31 holds the coefficient of x^0.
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

// SPDX-License-Identifier: MIT
// Slicing by 16: sixteen table look-ups per 16 bytes, independent of each other,
// instead of sixteen dependent steps. Portable; the tables are generated.
#include <bit>
#include <cstring>

#include "crc32/crc32_constants.h"
#include "crc32/crc32_paths.h"

namespace mox::detail {
namespace {

std::uint64_t LoadLE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t LoadLE32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

constexpr std::uint32_t T(int table, std::uint64_t word, int byte) {
  return kCrc32Slice16[table][(word >> (8 * byte)) & 0xFFu];
}

}  // namespace

std::uint32_t Crc32Slice16(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  for (; n >= 16; n -= 16, p += 16) {
    // Byte i of the 16 is followed by 15 - i more, so it looks up table 15 - i.
    // Only the first 4 bytes meet the register, loaded on their own so that the
    // other twelve look-ups never wait for the previous round.
    const std::uint32_t first = LoadLE32(p) ^ reg;
    const std::uint32_t second = LoadLE32(p + 4);
    const std::uint64_t rest = LoadLE64(p + 8);
    const std::uint32_t late = T(11, second, 0) ^ T(10, second, 1) ^ T(9, second, 2) ^ T(8, second, 3) ^  //
                               T(7, rest, 0) ^ T(6, rest, 1) ^ T(5, rest, 2) ^ T(4, rest, 3) ^            //
                               T(3, rest, 4) ^ T(2, rest, 5) ^ T(1, rest, 6) ^ T(0, rest, 7);
    reg = late ^ T(15, first, 0) ^ T(14, first, 1) ^ T(13, first, 2) ^ T(12, first, 3);
  }
  for (; n != 0; --n, ++p) reg = kCrc32Slice16[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
  return reg;
}

}  // namespace mox::detail

// Slicing by 16: sixteen table look-ups per 16 bytes, independent of each other,
// instead of sixteen dependent steps. Portable; the tables are generated.
#include <bit>
#include <cstring>

#include "engine/crc32_constants.h"
#include "engine/crc32_paths.h"

namespace mox::detail {
namespace {

std::uint64_t LoadLE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr std::uint32_t T(int table, std::uint64_t word, int byte) {
  return kCrc32Slice16[table][(word >> (8 * byte)) & 0xFFu];
}

}  // namespace

std::uint32_t Crc32Slice16(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  for (; n >= 16; n -= 16, p += 16) {
    // Byte i of the 16 is followed by 15 - i more, so it looks up table 15 - i.
    const std::uint64_t a = LoadLE64(p) ^ reg;
    const std::uint64_t b = LoadLE64(p + 8);
    reg = T(15, a, 0) ^ T(14, a, 1) ^ T(13, a, 2) ^ T(12, a, 3) ^  //
          T(11, a, 4) ^ T(10, a, 5) ^ T(9, a, 6) ^ T(8, a, 7) ^    //
          T(7, b, 0) ^ T(6, b, 1) ^ T(5, b, 2) ^ T(4, b, 3) ^      //
          T(3, b, 4) ^ T(2, b, 5) ^ T(1, b, 6) ^ T(0, b, 7);
  }
  for (; n != 0; --n, ++p) reg = kCrc32Slice16[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
  return reg;
}

}  // namespace mox::detail

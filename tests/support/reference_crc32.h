// SPDX-License-Identifier: MIT
// An independent CRC-32 to test ours against: zlib's where the tests are built
// with it, and otherwise (the Windows build, which has no zlib) the textbook
// byte-at-a-time table loop, which shares nothing with the engine's kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef MOXTEST_HAVE_ZLIB
#include <zlib.h>
#else
#include <array>
#endif

namespace mox::test {

// zlib's crc32(): `seed` is a previous result, 0 to start.
inline std::uint32_t ReferenceCrc32(std::uint32_t seed, const void* data, std::size_t size) {
#ifdef MOXTEST_HAVE_ZLIB
  const auto* p = static_cast<const Bytef*>(data);
  uLong crc = seed;
  while (size > 0) {
    const auto n = static_cast<uInt>(size < (1u << 30) ? size : (1u << 30));
    crc = crc32(crc, p, n);
    p += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(crc);
#else
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t c = seed ^ 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
#endif
}

}  // namespace mox::test

// SPDX-License-Identifier: MIT
// The trailer's checksum of the two plain blocks.
#include "format/mox_format.h"

#include "crc32/crc32.h"

namespace mox {

std::uint32_t MoxChecksum(const std::uint8_t* head, const std::uint8_t* tail) {
  std::uint32_t c1 = Crc32Update(0, head, static_cast<std::int32_t>(BlockSize));
  return Crc32Update(c1 ^ 0xFFFFFFFFu, tail, static_cast<std::int32_t>(BlockSize));
}

std::uint32_t JoinMoxChecksum(std::uint32_t headCrc, std::uint32_t tailCrc) {
  return tailCrc ^ Crc32Shift(headCrc ^ 0xFFFFFFFFu, static_cast<std::uint64_t>(BlockSize));
}

}  // namespace mox

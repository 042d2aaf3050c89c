// SPDX-License-Identifier: MIT
// The MOX file: a file whose first and last BlockSize bytes are scrambled in place,
// followed by a 32-byte trailer with the checksum of the plain bytes.
//
//   [0, BlockSize)            scrambled head block
//   [BlockSize, L - BlockSize) the source's bytes, unchanged
//   [L - BlockSize, L)         scrambled tail block
//   [L, L + 32)                MoxTrailer
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "moxshift/names.h"  // the names of MOX files (names.cpp)

namespace mox {

inline constexpr std::int64_t BlockSize = 10'240'000;  // 40,000 rows of 256 bytes
inline constexpr std::int64_t MinSourceSize = 2 * BlockSize;
inline constexpr std::int64_t TrailerSize = 32;
inline constexpr std::int64_t MinMoxSize = MinSourceSize + TrailerSize;

// True when `size` is negative or below `limit`.
inline bool IsTooSmall(std::int64_t size, std::int64_t limit) { return size < 0 || size < limit; }

struct MoxTrailer {
  std::uint8_t Reserved0[8];
  std::uint8_t Marker;  // 0x01 when written, ignored when read
  std::uint8_t Reserved1[7];
  char CrcText[8];  // "%08X" of the checksum, no terminator
  char Magic[8];    // "L3000009", no terminator
};
static_assert(sizeof(MoxTrailer) == TrailerSize);

inline constexpr char MoxMagic[8] = {'L', '3', '0', '0', '0', '0', '0', '9'};

// ---- the trailer (trailer.cpp) ----

// The trailer the writer appends for `checksum`.
MoxTrailer MakeMoxTrailer(std::uint32_t checksum);

// The checksum stored in a trailer's 32 bytes, or 0 when they are not a valid
// trailer (wrong magic, no digits, or a stored zero).
std::uint32_t ParseMoxTrailer(const MoxTrailer& trailer);

// The checksum stored in the file's last 32 bytes, or 0 when there is no valid
// trailer; `raw`, when given, receives those bytes once they could be read.
std::uint32_t ReadMoxTrailer(int fd, MoxTrailer* raw = nullptr);

// ---- the scramble (scramble.cpp) ----

// Whole-block scramble and its inverse; both buffers hold BlockSize bytes.
void ScrambleBlocks(std::uint8_t* head, std::uint8_t* tail);
void UnscrambleBlocks(std::uint8_t* head, std::uint8_t* tail);

// The same transforms over `count` bytes starting at `offset` within the blocks.
// The head pattern depends only on the position within the block, so the blocks
// can be processed piecewise in any chunk size.
void ScrambleChunk(std::uint8_t* head, std::uint8_t* tail, std::size_t count, std::int64_t offset);
void UnscrambleChunk(std::uint8_t* head, std::uint8_t* tail, std::size_t count, std::int64_t offset);

// ---- the checksum (checksum.cpp) ----

// The trailer's checksum of the two plain blocks (BlockSize bytes each). The tail is
// seeded with the complement of the head's CRC, so this is not the CRC-32 of the
// head followed by the tail.
std::uint32_t MoxChecksum(const std::uint8_t* head, const std::uint8_t* tail);

// MoxChecksum computed from plain CRC-32s of the two blocks, each taken separately
// with seed 0; lets a caller stream both blocks at once.
std::uint32_t JoinMoxChecksum(std::uint32_t headCrc, std::uint32_t tailCrc);

}  // namespace mox

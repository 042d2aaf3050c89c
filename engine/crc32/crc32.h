// SPDX-License-Identifier: MIT
// CRC-32 as used by IEEE 802.3, zlib and PNG: reflected, polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF.
#pragma once

#include <atomic>
#include <cstdint>

namespace mox {

// Filled by BuildCrc32Table on the first Crc32Update call and never rebuilt.
extern std::uint32_t Crc32Table[256];
extern std::atomic<bool> Crc32TableReady;

// Fills Crc32Table and then sets Crc32TableReady.
void BuildCrc32Table();

// Checksum of `count` bytes continuing from `seed`: with seed 0 the plain CRC-32 of
// the bytes, with seed = an earlier result the CRC-32 of both buffers in a row.
// A count of zero or below returns the seed unchanged. The first call also picks
// the fastest way this CPU offers (engine/crc32/crc32_paths.h); all give the same result.
std::uint32_t Crc32Update(std::uint32_t seed, const void* data, std::int32_t count);

// The part that a seed contributes to a checksum over `length` bytes:
//   Crc32Update(seed, d, n) == Crc32Update(0, d, n) ^ Crc32Shift(seed, n).
// This lets two independent running checksums be joined afterwards (the same idea
// as zlib's crc32_combine).
std::uint32_t Crc32Shift(std::uint32_t seed, std::uint64_t length);

}  // namespace mox

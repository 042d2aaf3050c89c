// SPDX-License-Identifier: MIT
// The scramble of the head and tail blocks, and its inverse.
#include "format/mox_format.h"

#include <cstddef>
#include <cstring>

namespace mox {
namespace {

// Sixteen bytes as one value. GCC's vector extension turns the XORs and adds
// into SSE2 instructions on baseline x86-64 (and into the matching instructions
// elsewhere), without relying on the auto-vectoriser, which -O2 keeps mostly off.
typedef std::uint8_t Vec16 __attribute__((vector_size(16)));

Vec16 Load16(const std::uint8_t* p) {
  Vec16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store16(std::uint8_t* p, Vec16 v) { std::memcpy(p, &v, sizeof v); }

// The head pattern for the 16 bytes at block position `offset`: their positions mod 256.
Vec16 PatternAt(std::int64_t offset) {
  const auto phase = static_cast<std::uint8_t>(offset & 0xFF);
  const Vec16 ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return ramp + phase;
}

}  // namespace

// Both transforms touch each byte of head and tail once: one load and one store
// each. Lanes of 8 bits wrap at 256 by themselves, so adding 16 per vector keeps
// the pattern right for any offset. The blocks never overlap.
void ScrambleChunk(std::uint8_t* head, std::uint8_t* tail, std::size_t count, std::int64_t offset) {
  // Head first, then the tail XOR the scrambled head: per byte, tail ^= head ^ pattern.
  Vec16 pattern = PatternAt(offset);
  std::size_t k = 0;
  for (; k + 64 <= count; k += 64) {  // four at a time, written out: -O2 does not unroll
    const Vec16 h0 = Load16(head + k) ^ pattern;
    const Vec16 h1 = Load16(head + k + 16) ^ (pattern + 16);
    const Vec16 h2 = Load16(head + k + 32) ^ (pattern + 32);
    const Vec16 h3 = Load16(head + k + 48) ^ (pattern + 48);
    Store16(head + k, h0);
    Store16(head + k + 16, h1);
    Store16(head + k + 32, h2);
    Store16(head + k + 48, h3);
    Store16(tail + k, Load16(tail + k) ^ h0);
    Store16(tail + k + 16, Load16(tail + k + 16) ^ h1);
    Store16(tail + k + 32, Load16(tail + k + 32) ^ h2);
    Store16(tail + k + 48, Load16(tail + k + 48) ^ h3);
    pattern += 64;
  }
  for (; k + 16 <= count; k += 16) {
    const Vec16 h = Load16(head + k) ^ pattern;
    Store16(head + k, h);
    Store16(tail + k, Load16(tail + k) ^ h);
    pattern += 16;
  }
  for (; k < count; ++k) {
    auto h = static_cast<std::uint8_t>(head[k] ^ static_cast<std::uint8_t>(offset + static_cast<std::int64_t>(k)));
    head[k] = h;
    tail[k] = static_cast<std::uint8_t>(tail[k] ^ h);
  }
}

void UnscrambleChunk(std::uint8_t* head, std::uint8_t* tail, std::size_t count, std::int64_t offset) {
  // The reverse order: the tail while the head is still scrambled, then the head.
  Vec16 pattern = PatternAt(offset);
  std::size_t k = 0;
  for (; k + 64 <= count; k += 64) {
    const Vec16 h0 = Load16(head + k), h1 = Load16(head + k + 16);
    const Vec16 h2 = Load16(head + k + 32), h3 = Load16(head + k + 48);
    Store16(tail + k, Load16(tail + k) ^ h0);
    Store16(tail + k + 16, Load16(tail + k + 16) ^ h1);
    Store16(tail + k + 32, Load16(tail + k + 32) ^ h2);
    Store16(tail + k + 48, Load16(tail + k + 48) ^ h3);
    Store16(head + k, h0 ^ pattern);
    Store16(head + k + 16, h1 ^ (pattern + 16));
    Store16(head + k + 32, h2 ^ (pattern + 32));
    Store16(head + k + 48, h3 ^ (pattern + 48));
    pattern += 64;
  }
  for (; k + 16 <= count; k += 16) {
    const Vec16 h = Load16(head + k);
    Store16(tail + k, Load16(tail + k) ^ h);
    Store16(head + k, h ^ pattern);
    pattern += 16;
  }
  for (; k < count; ++k) {
    std::uint8_t h = head[k];
    tail[k] = static_cast<std::uint8_t>(tail[k] ^ h);
    head[k] = static_cast<std::uint8_t>(h ^ static_cast<std::uint8_t>(offset + static_cast<std::int64_t>(k)));
  }
}

void ScrambleBlocks(std::uint8_t* head, std::uint8_t* tail) {
  ScrambleChunk(head, tail, static_cast<std::size_t>(BlockSize), 0);
}

void UnscrambleBlocks(std::uint8_t* head, std::uint8_t* tail) {
  UnscrambleChunk(head, tail, static_cast<std::size_t>(BlockSize), 0);
}

}  // namespace mox

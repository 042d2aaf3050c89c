// SPDX-License-Identifier: MIT
// How the operations move their blocks through memory and onto the disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/mox_format.h"
#include "platform/file_io.h"

namespace mox {

// Bytes of each block moved per step; the two blocks go through two buffers of this size.
inline constexpr std::size_t ChunkSize = io::PreferredTransfer;
// Bytes of each block written between two starts of their writeback: the disk
// writes one step while the next is converted, instead of all of them in the sync.
inline constexpr std::int64_t WritebackStep = std::int64_t{1} << 20;
static_assert(WritebackStep % ChunkSize == 0, "a step is whole chunks");
// Where the step began that writing a block up to `done` bytes completes (the last
// step of a block may be shorter); -1 when it completes none.
inline std::int64_t CompletedWritebackStep(std::int64_t done) {
  if (done % WritebackStep != 0 && done != BlockSize) return -1;
  return (done - 1) / WritebackStep * WritebackStep;
}

}  // namespace mox

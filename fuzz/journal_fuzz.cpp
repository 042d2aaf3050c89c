// SPDX-License-Identifier: MIT
// The journal reader on any bytes: whatever it accepts must be exactly what the
// writer would write for the journal it returns. Each input is also tried with
// its checksum made right, so that mutations reach the checks behind it.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crc32/crc32.h"
#include "journal/journal.h"

namespace mox::fuzz {

namespace {

void Check(const std::uint8_t* data, std::size_t size) {
  std::string why;
  auto journal = mox::ParseJournal(data, size, &why);
  if (!journal) {
    if (why.empty()) std::abort();
    return;
  }
  const auto again = mox::SerializeJournal(*journal);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  // Offsets computed from the length, up to the trailer's end, must not overflow.
  if (journal->payloadLength < mox::MinSourceSize ||
      journal->payloadLength > INT64_MAX - 2 * (mox::TrailerSize + mox::BlockSize))
    std::abort();
  for (const auto* name : {&journal->fromName, &journal->toName})
    if (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") std::abort();
}

}  // namespace

}  // namespace mox::fuzz

using namespace mox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(data, size);
  if (size >= 4) {
    std::vector<std::uint8_t> fixed(data, data + size);
    std::uint32_t crc = mox::Crc32Update(0, fixed.data(), static_cast<std::int32_t>(size - 4));
    for (int i = 0; i < 4; ++i)
      fixed[size - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    Check(fixed.data(), size);
  }
  return 0;
}

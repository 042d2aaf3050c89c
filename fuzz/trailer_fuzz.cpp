// SPDX-License-Identifier: MIT
// The trailer reader on any file tail: reading it from a file must agree with
// parsing its last 32 bytes, and a non-zero result needs the magic.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/mox_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t parsed = 0;
  if (size >= sizeof(mox::MoxTrailer)) {
    mox::MoxTrailer t;
    std::memcpy(&t, data + size - sizeof t, sizeof t);
    parsed = mox::ParseMoxTrailer(t);
    if (parsed != 0 && std::memcmp(t.Magic, mox::MoxMagic, sizeof t.Magic) != 0) std::abort();
  }
  int fd = ::memfd_create("trailer", 0);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    if (mox::ReadMoxTrailer(fd) != parsed) std::abort();
  }
  ::close(fd);
  return 0;
}

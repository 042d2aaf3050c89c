// SPDX-License-Identifier: MIT
// The trailer: writing it, parsing it, and reading it from the end of a file.
#include "format/mox_format.h"

#include <cstddef>
#include <cstring>

#include "platform/file_io.h"

namespace mox {

MoxTrailer MakeMoxTrailer(std::uint32_t checksum) {
  MoxTrailer t{};
  t.Marker = 0x01;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) t.CrcText[i] = kHex[(checksum >> (28 - 4 * i)) & 0xFu];
  std::memcpy(t.Magic, MoxMagic, sizeof t.Magic);
  return t;
}

namespace {

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtoul(text, nullptr, 16) with a 32-bit unsigned long, over bytes that need no
// terminator: parsing ends at the first byte that is not part of the number, and
// the magic behind the checksum text guarantees such a byte.
std::uint32_t ParseHex32(const char* text, std::size_t length) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> unsigned char { return k < length ? static_cast<unsigned char>(text[k]) : 0; };
  while (IsCSpace(at(i))) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  // "0x" is a prefix only when a hex digit follows; otherwise the '0' is the number.
  if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && HexDigitValue(at(i + 2)) >= 0) i += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (int d; (d = HexDigitValue(at(i))) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

std::uint32_t ParseMoxTrailer(const MoxTrailer& trailer) {
  if (std::memcmp(trailer.Magic, MoxMagic, sizeof trailer.Magic) != 0) return 0;
  // The number may run on into the magic, whose 'L' ends it.
  const char* text = reinterpret_cast<const char*>(&trailer) + offsetof(MoxTrailer, CrcText);
  return ParseHex32(text, sizeof trailer.CrcText + sizeof trailer.Magic);
}

std::uint32_t ReadMoxTrailer(int fd, MoxTrailer* raw) {
  const std::int64_t at = io::FileSize(fd) - TrailerSize;
  if (at < 0) return 0;
  MoxTrailer trailer;
  if (io::ReadFull(fd, &trailer, sizeof trailer, at) != 0) return 0;
  if (raw) *raw = trailer;
  return ParseMoxTrailer(trailer);
}

}  // namespace mox

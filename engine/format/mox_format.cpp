#include "format/mox_format.h"

#include <cstddef>
#include <cstring>

#include "crc32/crc32.h"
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
  auto at = [&](std::size_t k) -> unsigned char {
    return k < length ? static_cast<unsigned char>(text[k]) : 0;
  };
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

std::uint32_t MoxChecksum(const std::uint8_t* head, const std::uint8_t* tail) {
  std::uint32_t c1 = Crc32Update(0, head, static_cast<std::int32_t>(BlockSize));
  return Crc32Update(c1 ^ 0xFFFFFFFFu, tail, static_cast<std::int32_t>(BlockSize));
}

std::uint32_t JoinMoxChecksum(std::uint32_t headCrc, std::uint32_t tailCrc) {
  return tailCrc ^ Crc32Shift(headCrc ^ 0xFFFFFFFFu, static_cast<std::uint64_t>(BlockSize));
}

std::int64_t GetFileSize64(int fd) { return io::FileSize(fd); }

std::uint32_t ReadMoxTrailer(int fd) {
  const std::int64_t at = io::FileSize(fd) - TrailerSize;
  if (at < 0) return 0;
  MoxTrailer trailer;
  if (io::ReadFull(fd, &trailer, sizeof trailer, at) != 0) return 0;
  return ParseMoxTrailer(trailer);
}

bool IsTooSmall(std::int64_t size, std::int64_t limit) { return size < 0 || size < limit; }

std::filesystem::path::string_type ExtensionOf(const std::filesystem::path& path) {
  const auto& name = path.native();
#ifdef _WIN32
  auto slash = name.find_last_of(L"/\\:");
#else
  auto slash = name.find_last_of('/');
#endif
  auto dot = name.find_last_of('.');
  if (dot == name.npos || (slash != name.npos && dot < slash)) return {};
  return name.substr(dot);
}

bool HasMoxExtension(const std::filesystem::path& path) {
  auto ext = ExtensionOf(path);
  if (ext.size() != 4) return false;
  static constexpr char kMox[] = ".MOX";
  for (std::size_t i = 0; i < 4; ++i) {
    auto c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<decltype(c)>(c - 'a' + 'A');
    if (c != static_cast<decltype(c)>(kMox[i])) return false;
  }
  return true;
}

std::filesystem::path MoxNameFor(const std::filesystem::path& source) {
  std::filesystem::path mox = source;
  mox += ".mox";
  return mox;
}

std::filesystem::path RecoveredNameFor(const std::filesystem::path& mox) {
  const auto& name = mox.native();
  return std::filesystem::path(name.substr(0, name.size() - ExtensionOf(mox).size()));
}

}  // namespace mox

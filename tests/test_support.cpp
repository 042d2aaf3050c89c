#include "test_support.h"

#include <sys/mount.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <algorithm>

#include <zlib.h>

#include "engine/mox_format.h"

namespace moxtest {

TempDir::TempDir(Kind kind) {
  std::string tmpl = (fs::temp_directory_path() / "moxtest-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (kind == InMemoryIfPossible)
    mounted_ = ::mount("moxtest", path_.c_str(), "tmpfs", 0, "size=1g,mode=0700") == 0;
}

TempDir::~TempDir() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  std::mt19937_64 rng(seed);
  std::size_t i = 0;
  // Each draw fills eight bytes, lowest first, so the result does not depend on the machine's byte
  // order. For 17 bytes, two draws give 16 and a third gives the last.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v = rng();
    for (int k = 0; k < 8; ++k) out[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(rng());
  return out;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

bool FileEquals(const fs::path& path, const Bytes& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Comparing sizes first also rejects a file that begins with the right bytes but goes on after
  // them.
  if (!in || static_cast<std::size_t>(in.tellg()) != bytes.size()) return false;
  in.seekg(0);
  static char buffer[1 << 20];
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = std::min(sizeof buffer, bytes.size() - at);
    if (!in.read(buffer, static_cast<std::streamsize>(n))) return false;
    if (std::memcmp(buffer, bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

Bytes MakeRandomFile(const fs::path& path, std::size_t size, std::uint64_t seed) {
  Bytes bytes = RandomBytes(size, seed);
  WriteFile(path, bytes);
  return bytes;
}

std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ExpectedMox(const Bytes& source) {
  const auto block = static_cast<std::size_t>(mox::BlockSize);
  Bytes out = source;
  std::uint8_t* head = out.data();
  std::uint8_t* tail = out.data() + out.size() - block;
  // The checksum as the format states it: the tail's CRC seeded with the
  // complement of the head's; zlib serves as the independent CRC-32.
  uLong c1 = crc32(0L, head, static_cast<uInt>(block));
  auto crc = static_cast<std::uint32_t>(crc32(c1 ^ 0xFFFFFFFFu, tail, static_cast<uInt>(block)));
  for (std::size_t k = 0; k < block; ++k) head[k] = static_cast<std::uint8_t>(head[k] ^ (k % 256));
  for (std::size_t k = 0; k < block; ++k) tail[k] = static_cast<std::uint8_t>(tail[k] ^ head[k]);
  char text[17];
  std::snprintf(text, sizeof text, "%08X", crc);
  Bytes trailer(32, 0);
  trailer[8] = 1;
  std::copy(text, text + 8, trailer.begin() + 16);
  const char magic[] = "L3000009";
  std::copy(magic, magic + 8, trailer.begin() + 24);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace moxtest

#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <algorithm>

#include <zlib.h>

#include "engine/mox_format.h"

namespace moxtest {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "moxtest-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  std::mt19937_64 rng(seed);
  std::size_t i = 0;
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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

#include "engine/journal.h"

// xxHash's header-only form: the digest is inlined here, and the program needs no
// shared library for it at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#include "engine/crc32.h"

namespace mox {
namespace {

constexpr char kMagic[8] = {'M', 'O', 'X', 'J', 'R', 'N', 'L', '\x1a'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 88;  // fixed fields before the names
constexpr std::size_t kMaxName = 255;

// Fixed layout, little-endian:
//    0  8  magic            40  8  payload length
//    8  4  version          48  8  inode
//   12  4  total size       56 32  trailer
//   16  4  operation        88     from name, to name
//   20  4  page size               head digests, tail digests (8 bytes each)
//   24  4  pages per block         CRC-32 of everything before it (4 bytes)
//   28  4  from-name length
//   32  4  to-name length
//   36  4  zero

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  // Lowest byte first whatever the host's order: 104 (0x68) is stored as 68 00 00 00. There is no
  // bounds check, so the caller must have sized the vector already.
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one and p[0] ends up
  // lowest.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Names of 5 and 9 bytes give 104 + 5 + 9 + 4 = 122, plus 16 bytes per page of a block for the two
// digest lists.
std::size_t SizeFor(std::size_t fromLength, std::size_t toLength) {
  return kHeaderSize + fromLength + toLength + 2 * static_cast<std::size_t>(JournalPagesPerBlock) * 8 + 4;
}

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// Accepts a single path component only, so a name joined to a directory cannot lead out of it.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

#ifdef MOXSHIFT_HAVE_DIGEST_AVX2
namespace detail {
std::uint64_t PageDigestAvx2(const std::uint8_t* data, std::size_t count);
}
#endif

std::uint64_t PageDigest(const std::uint8_t* data, std::size_t count) {
#ifdef MOXSHIFT_HAVE_DIGEST_AVX2
  // __builtin_cpu_supports also asks whether the OS saves the YMM registers.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return detail::PageDigestAvx2(data, count);
#endif
  return XXH3_64bits(data, count);
}

std::vector<std::uint8_t> SerializeJournal(const Journal& j) {
  const std::size_t size = SizeFor(j.fromName.size(), j.toName.size());
  std::vector<std::uint8_t> out(size, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  Put32(out, 8, kVersion);
  Put32(out, 12, static_cast<std::uint32_t>(size));
  Put32(out, 16, static_cast<std::uint32_t>(j.op));
  Put32(out, 20, static_cast<std::uint32_t>(JournalPageSize));
  Put32(out, 24, static_cast<std::uint32_t>(JournalPagesPerBlock));
  Put32(out, 28, static_cast<std::uint32_t>(j.fromName.size()));
  Put32(out, 32, static_cast<std::uint32_t>(j.toName.size()));
  Put64(out, 40, static_cast<std::uint64_t>(j.payloadLength));
  Put64(out, 48, j.inode);
  std::memcpy(out.data() + 56, &j.trailer, sizeof j.trailer);
  std::size_t at = kHeaderSize;
  std::memcpy(out.data() + at, j.fromName.data(), j.fromName.size());
  at += j.fromName.size();
  std::memcpy(out.data() + at, j.toName.data(), j.toName.size());
  at += j.toName.size();
  for (const auto* digests : {&j.headDigests, &j.tailDigests}) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(JournalPagesPerBlock); ++i, at += 8)
      Put64(out, at, i < digests->size() ? (*digests)[i] : 0);
  }
  Put32(out, at, Crc32Update(0, out.data(), static_cast<std::int32_t>(at)));
  return out;
}

std::optional<Journal> ParseJournal(const std::uint8_t* data, std::size_t size, std::string* why) {
  if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    Fail(why, "not a journal");
    return std::nullopt;
  }
  if (Get32(data + 8) != kVersion) {
    Fail(why, "unknown journal version");
    return std::nullopt;
  }
  const std::uint32_t fromLength = Get32(data + 28), toLength = Get32(data + 32);
  if (fromLength > kMaxName || toLength > kMaxName || Get32(data + 12) != size ||
      SizeFor(fromLength, toLength) != size) {
    Fail(why, "truncated or malformed journal");
    return std::nullopt;
  }
  if (Get32(data + size - 4) != Crc32Update(0, data, static_cast<std::int32_t>(size - 4))) {
    Fail(why, "damaged journal (checksum)");
    return std::nullopt;
  }
  Journal j;
  const std::uint32_t op = Get32(data + 16);
  j.op = static_cast<JournalOp>(op);
  j.payloadLength = static_cast<std::int64_t>(Get64(data + 40));
  j.inode = Get64(data + 48);
  std::memcpy(&j.trailer, data + 56, sizeof j.trailer);
  std::size_t at = kHeaderSize;
  j.fromName.assign(reinterpret_cast<const char*>(data + at), fromLength);
  at += fromLength;
  j.toName.assign(reinterpret_cast<const char*>(data + at), toLength);
  at += toLength;
  if ((op != 1 && op != 2) || Get32(data + 20) != JournalPageSize || Get32(data + 24) != JournalPagesPerBlock ||
      Get32(data + 36) != 0 || IsTooSmall(j.payloadLength, MinSourceSize) || !ValidName(j.fromName) ||
      !ValidName(j.toName)) {
    Fail(why, "journal with impossible contents");
    return std::nullopt;
  }
  for (auto* digests : {&j.headDigests, &j.tailDigests}) {
    digests->resize(static_cast<std::size_t>(JournalPagesPerBlock));
    for (auto& d : *digests) {
      d = Get64(data + at);
      at += 8;
    }
  }
  return j;
}

std::filesystem::path JournalPathFor(const std::filesystem::path& plainName) {
  // Named by a hash of the plain name: a fixed length, whatever the name's.
  const std::string name = plainName.filename().native();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH3_64bits(name.data(), name.size())));
  return plainName.parent_path() / (std::string(".moxshift-journal-") + hex);
}

std::vector<std::filesystem::path> JournalCandidatesFor(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out{JournalPathFor(path)};
  auto plain = RecoveredNameFor(path);
  if (plain != path && !plain.filename().empty()) out.push_back(JournalPathFor(plain));
  return out;
}

}  // namespace mox

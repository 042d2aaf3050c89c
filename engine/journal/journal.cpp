// SPDX-License-Identifier: MIT
#include "journal/journal.h"

// xxHash's header-only form: the digest is inlined here, and the program needs no
// shared library for it at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cpu/cpu_features.h"
#include "crc32/crc32.h"
#include "journal/x86/page_digest_avx2.h"

namespace mox {
namespace {

constexpr char kMagic[8] = {'M', 'O', 'X', 'J', 'R', 'N', 'L', '\x1a'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 104;  // fixed fields before the names
constexpr std::size_t kMaxName = JournalMaxName;
// Lengths beyond this cannot be a file's: the offsets computed from it must not overflow.
constexpr std::int64_t kMaxPayload = std::int64_t{1} << 62;

// Fixed layout, little-endian:
//    0  8  magic            40  8  payload length
//    8  4  version          48  8  inode
//   12  4  total size       56  8  device
//   16  4  operation        64  8  nonce
//   20  4  page size        72 32  trailer
//   24  4  pages per block 104     from name, to name
//   28  4  from-name length        head digests, tail digests (8 bytes each)
//   32  4  to-name length          CRC-32 of everything before it (4 bytes)
//   36  4  owner's user id

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::size_t SizeFor(std::size_t fromLength, std::size_t toLength) {
  return kHeaderSize + fromLength + toLength + 2 * static_cast<std::size_t>(JournalPagesPerBlock) * 8 + 4;
}

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::uint64_t PageDigest(const std::uint8_t* data, std::size_t count) {
#ifdef MOXSHIFT_HAVE_DIGEST_AVX2
  // AVX2 is usable when the OS also saves the YMM registers.
  static const bool avx2 = cpu::Detected().avx2 && cpu::Detected().osYmm;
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
  Put32(out, 36, j.owner);
  Put64(out, 40, static_cast<std::uint64_t>(j.payloadLength));
  Put64(out, 48, j.inode);
  Put64(out, 56, j.device);
  Put64(out, 64, j.nonce);
  std::memcpy(out.data() + 72, &j.trailer, sizeof j.trailer);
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
  const std::uint64_t payload = Get64(data + 40);
  j.payloadLength = payload > static_cast<std::uint64_t>(kMaxPayload) ? -1 : static_cast<std::int64_t>(payload);
  j.owner = Get32(data + 36);
  j.inode = Get64(data + 48);
  j.device = Get64(data + 56);
  j.nonce = Get64(data + 64);
  std::memcpy(&j.trailer, data + 72, sizeof j.trailer);
  std::size_t at = kHeaderSize;
  j.fromName.assign(reinterpret_cast<const char*>(data + at), fromLength);
  at += fromLength;
  j.toName.assign(reinterpret_cast<const char*>(data + at), toLength);
  at += toLength;
  if ((op != 1 && op != 2) || Get32(data + 20) != JournalPageSize || Get32(data + 24) != JournalPagesPerBlock ||
      j.payloadLength < 0 || IsTooSmall(j.payloadLength, MinSourceSize) || !ValidName(j.fromName) ||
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

namespace {

std::string Hex16(std::uint64_t v) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return hex;
}

}  // namespace

namespace {
constexpr std::string_view kJournalNameStart = ".moxshift-journal-";
}  // namespace

bool IsJournalName(const std::string& name) { return name.rfind(kJournalNameStart, 0) == 0; }

std::string JournalNamePrefix(std::uint32_t owner, const std::string& plainName) {
  // A digest of the plain name: a fixed length, whatever the name's.
  return std::string(kJournalNameStart) + std::to_string(owner) + "-" +
         Hex16(XXH3_64bits(plainName.data(), plainName.size())) + "-";
}

const std::string& PlainNameOf(const Journal& journal) {
  return journal.op == JournalOp::Make ? journal.fromName : journal.toName;
}

std::string JournalNameFor(const Journal& journal) {
  return JournalNamePrefix(journal.owner, PlainNameOf(journal)) + Hex16(journal.nonce);
}

int FindJournalCandidates(const std::filesystem::path& path, const std::vector<std::uint32_t>& owners,
                          std::vector<std::pair<std::filesystem::path, std::uint32_t>>& out) {
  out.clear();
  const std::string name = io::NameBytes(path.filename());
  const std::string plain = io::NameBytes(RecoveredNameFor(path).filename());
  // For each owner in turn, the prefixes of its journals of either name.
  std::vector<std::vector<std::string>> prefixes;
  for (std::uint32_t owner : owners) {
    prefixes.push_back({JournalNamePrefix(owner, name)});
    if (!plain.empty() && plain != name) prefixes.back().push_back(JournalNamePrefix(owner, plain));
  }
  // One listing serves every owner; each owner's names stay in the folder's order.
  std::vector<std::vector<std::filesystem::path>> found(owners.size());
  const auto dir = io::ParentOf(path);
  const int e = io::ForEachName(dir, [&](const std::string& entry) {
    for (std::size_t k = 0; k < owners.size(); ++k) {
      for (const auto& prefix : prefixes[k]) {
        if (entry.size() == prefix.size() + 16 && entry.compare(0, prefix.size(), prefix) == 0) {
          found[k].push_back(dir / io::PathFromBytes(entry));
          return;
        }
      }
    }
  });
  if (e) return e;
  for (std::size_t k = 0; k < owners.size(); ++k)
    for (auto& n : found[k]) out.emplace_back(std::move(n), owners[k]);
  return 0;
}

int FindJournalCandidates(const std::filesystem::path& path, std::uint32_t owner,
                          std::vector<std::filesystem::path>& out) {
  out.clear();
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> named;
  const int e = FindJournalCandidates(path, std::vector<std::uint32_t>{owner}, named);
  for (auto& [n, unused] : named) out.push_back(std::move(n));
  return e;
}

}  // namespace mox

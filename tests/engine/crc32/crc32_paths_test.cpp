// SPDX-License-Identifier: MIT
// Every CRC-32 path this machine can run, against the byte-at-a-time reference,
// on one table of vectors, and the choice of path. Paths the CPU or the build
// lacks are skipped.
#include <gtest/gtest.h>
#include "tests/support/reference_crc32.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "crc32/crc32.h"
#include "crc32/crc32_constants.h"
#include "crc32/crc32_paths.h"
#include "tests/support/test_support.h"

namespace mox::detail {
// Names the path in test listings instead of printing its bytes.
void PrintTo(Crc32Path path, std::ostream* out) { *out << Crc32PathName(path); }
}  // namespace mox::detail

namespace mox::test {
namespace {

using mox::detail::Crc32Path;
using mox::test::Bytes;

// The CRC register runs inverted, so the seed is inverted on the way in and the result on the way
// out. With n = 0 the two inversions cancel and the seed comes back, which is also what the paths
// must return for an empty input.
std::uint32_t Reference(std::uint32_t seed, const std::uint8_t* p, std::size_t n) {
  mox::Crc32Update(0, "", 0);  // builds the table
  return mox::detail::Crc32Bytewise(seed ^ 0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu;
}

// The vectors: `length` bytes at `offset` into one random buffer, so that
// every path also meets every alignment. The lengths 0 to 300 cross each
// kernel's thresholds (16, 128, 256 bytes) and leave every tail from 0 to 15;
// the longer ones cross their loops' strides; 20,480,000 is what an operation
// checksums.
struct Vector {
  std::uint32_t seed;
  std::size_t offset;
  std::size_t length;
  std::uint32_t expected;  // Reference(seed, buffer + offset, length)
};

constexpr std::size_t kBig = 20'480'000;

// One buffer for all the tests of the process, filled on first use and never changed, so pointers
// into it stay valid. The 64 spare bytes leave room for big vectors that start past 0: offset 13
// with kBig - 1 bytes ends at kBig + 12. A new vector must keep offset + length within kBig + 64.
const Bytes& Buffer() {
  static const Bytes buffer = mox::test::RandomBytes(kBig + 64, 2024);
  return buffer;
}

// Built once, because the reference over the big vectors is costly and several tests walk the
// list. The first loops give 301 lengths x 8 offsets x 4 seeds = 9632 vectors, the second 12 x 6 x
// 4 = 288, and seven follow by hand.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = [] {
    std::vector<Vector> v;
    const std::uint32_t seeds[] = {0u, 0xFFFFFFFFu, 0x12345678u, 0x9E3779B9u};
    for (std::size_t length = 0; length <= 300; ++length)
      for (std::size_t offset : {0u, 1u, 3u, 8u, 13u, 15u, 32u, 63u})
        for (std::uint32_t seed : seeds) v.push_back({seed, offset, length, 0});
    for (std::size_t length : {319u, 320u, 383u, 511u, 512u, 513u, 1000u, 1024u, 4095u, 4096u, 4097u, 65536u + 7u})
      for (std::size_t offset : {0u, 1u, 3u, 5u, 13u, 60u})
        for (std::uint32_t seed : seeds) v.push_back({seed, offset, length, 0});
    // Whole blocks and odd big lengths.
    v.push_back({0, 0, kBig, 0});
    v.push_back({0xDEADBEEFu, 7, kBig, 0});
    v.push_back({0x00000001u, 13, kBig - 1, 0});
    v.push_back({0, 3, 10'240'001, 0});
    v.push_back({0x12345678u, 1, 1'048'583, 0});
    v.push_back({0, 0, 262'144, 0});
    v.push_back({0xCAFEF00Du, 61, 262'145, 0});
    for (Vector& x : v) x.expected = Reference(x.seed, Buffer().data() + x.offset, x.length);
    return v;
  }();
  return vectors;
}

std::uint32_t Zlib(std::uint32_t seed, const std::uint8_t* p, std::size_t n) {
  return mox::test::ReferenceCrc32(seed, p, n);
}

// Checks the reference itself against ReferenceCrc32. The vector tests below take Reference's
// answers as right, so a mistake in the byte-wise kernel or its table would otherwise pass as the
// expected value.
TEST(Crc32Reference, AgreesWithZlibOnTheVectors) {
  for (const Vector& v : Vectors())
    ASSERT_EQ(v.expected, Zlib(v.seed, Buffer().data() + v.offset, v.length))
        << "seed " << v.seed << " offset " << v.offset << " length " << v.length;
}

TEST(Crc32Reference, GeneratedTablesStartWithTheByteTable) {
  // Builds Crc32Table, whose entries are still zero if this test is the first in the process to
  // ask for a checksum.
  mox::Crc32Update(0, "", 0);
  for (int n = 0; n < 256; ++n) ASSERT_EQ(mox::detail::kCrc32Slice16[0][n], mox::Crc32Table[n]) << n;
}

// Runs each test once per path by forcing the process-wide choice that Crc32Update follows. The
// tests therefore call the public function, and must not run side by side with another user of
// that choice in the same process.
class Crc32PathTest : public testing::TestWithParam<Crc32Path> {
 protected:
  void SetUp() override {
    // A refused path skips the test: GoogleTest leaves out the body when SetUp skips. The
    // assertion after it makes sure that the tests really exercise the path in their name and not
    // the one chosen before.
    if (!mox::detail::ForceCrc32Path(GetParam()))
      GTEST_SKIP() << mox::detail::Crc32PathName(GetParam()) << " is not available: "
                   << (mox::detail::Crc32PathBuilt(GetParam()) ? "this CPU or OS lacks it" : "not in this build");
    ASSERT_EQ(mox::detail::CurrentCrc32Path(), GetParam());
  }
  // Runs after a skipped SetUp too. Without it the tests that follow would inherit the last forced
  // path.
  void TearDown() override { mox::detail::ForceCrc32Path(mox::detail::BestCrc32Path()); }
};

TEST_P(Crc32PathTest, CheckValue) {
  EXPECT_EQ(mox::Crc32Update(0, "123456789", 9), 0xCBF43926u);  // the standard check value
}

// The count is signed, so a kernel that turned it into an unsigned length would read far out of
// bounds: -1 would become the largest size. Passing nullptr shows that the data is not touched,
// and INT32_MIN covers the value that cannot be negated.
TEST_P(Crc32PathTest, ZeroOrNegativeCountReturnsTheSeed) {
  const Bytes& data = Buffer();
  for (std::uint32_t seed : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    for (std::int32_t count : {0, -1, -5, -16, -1000, INT32_MIN}) {
      EXPECT_EQ(mox::Crc32Update(seed, data.data(), count), seed) << count;
      EXPECT_EQ(mox::Crc32Update(seed, nullptr, count), seed) << count << ", no data";
    }
  }
}

TEST_P(Crc32PathTest, MatchesTheReferenceOnTheVectors) {
  for (const Vector& v : Vectors())
    ASSERT_EQ(mox::Crc32Update(v.seed, Buffer().data() + v.offset, static_cast<std::int32_t>(v.length)), v.expected)
        << mox::detail::Crc32PathName(GetParam()) << ": seed " << v.seed << " offset " << v.offset << " length "
        << v.length;
}

TEST_P(Crc32PathTest, ContinuesFromAnEarlierResult) {
  // The first third of each vector, then the rest from that result: the checksum
  // of both pieces in a row.
  for (const Vector& v : Vectors()) {
    const std::uint8_t* p = Buffer().data() + v.offset;
    // Length 300 splits into 100 and 200 bytes; lengths 0 to 2 have an empty first piece, which
    // must hand the seed on unchanged. The split also moves the second piece to other alignments.
    const std::size_t first = v.length / 3;
    const std::uint32_t head = mox::Crc32Update(v.seed, p, static_cast<std::int32_t>(first));
    ASSERT_EQ(mox::Crc32Update(head, p + first, static_cast<std::int32_t>(v.length - first)), v.expected)
        << mox::detail::Crc32PathName(GetParam()) << ": seed " << v.seed << " offset " << v.offset << " length "
        << v.length;
  }
}

TEST_P(Crc32PathTest, ContinuesAcrossPiecesOfAnyLength) {
  // Pieces of assorted lengths, each continuing from the result before, give
  // the checksum of the whole.
  const Bytes& data = Buffer();
  const std::size_t whole = 300'000;
  const std::uint32_t expected = Reference(0, data.data(), whole);
  for (std::size_t step : {1u, 15u, 17u, 100u, 255u, 257u, 4099u, 65537u}) {
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < whole; k += step) {
      // The last piece takes what is left: with steps of 4099, 73 full pieces cover 299,227 bytes
      // and the last has 773.
      const std::size_t n = std::min(step, whole - k);
      crc = mox::Crc32Update(crc, data.data() + k, static_cast<std::int32_t>(n));
    }
    ASSERT_EQ(crc, expected) << "pieces of " << step;
  }
}

const Crc32Path kFastPaths[] = {Crc32Path::Slice16, Crc32Path::Pclmul, Crc32Path::Vpclmul256, Crc32Path::Vpclmul512};

// GoogleTest accepts only letters, digits and underscores in these names and wants them distinct,
// so Crc32PathName must give such a name for each path listed here.
INSTANTIATE_TEST_SUITE_P(Paths, Crc32PathTest, testing::ValuesIn(kFastPaths),
                         [](const testing::TestParamInfo<Crc32Path>& path) {
                           return std::string(mox::detail::Crc32PathName(path.param));
                         });

// The CPU flags that the kernel reports, which it only shows when the OS also
// saves the registers they need.
std::set<std::string> CpuFlags() {
  // Takes the first line that starts with "flags", so one CPU speaks for the whole machine. If the
  // file cannot be opened or has no such line, the set is empty and the caller skips.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}

TEST(Crc32Dispatch, AgreesWithTheFlagsTheKernelReports) {
  const std::set<std::string> flags = CpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags to compare with";
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (!flags.count(n)) return false;
    return true;
  };
  const struct {
    Crc32Path path;
    bool cpuHasIt;
  } cases[] = {
      {Crc32Path::Pclmul, has({"pclmulqdq", "ssse3", "sse4_1"})},
      {Crc32Path::Vpclmul256, has({"pclmulqdq", "ssse3", "sse4_1", "avx2", "vpclmulqdq"})},
      {Crc32Path::Vpclmul512, has({"pclmulqdq", "ssse3", "sse4_1", "avx512f", "avx512vl", "avx512bw", "vpclmulqdq"})},
  };
  int checked = 0;
  for (const auto& c : cases) {
    // A path left out of the build is unavailable whatever the CPU offers, so comparing it with
    // the flags would prove nothing.
    if (!mox::detail::Crc32PathBuilt(c.path)) continue;
    EXPECT_EQ(mox::detail::Crc32PathAvailable(c.path), c.cpuHasIt) << mox::detail::Crc32PathName(c.path);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no carry-less multiply path in this build";
}

TEST(Crc32Dispatch, BestPathIsTheFastestAvailable) {
  using mox::detail::Crc32PathAvailable;
  EXPECT_TRUE(Crc32PathAvailable(Crc32Path::ByteTable));
  EXPECT_TRUE(Crc32PathAvailable(Crc32Path::Slice16));
  const Crc32Path best = mox::detail::BestCrc32Path();
  ASSERT_TRUE(Crc32PathAvailable(best));
  // Preference order: 512-bit, 256-bit, 128-bit folding, then slicing.
  const Crc32Path order[] = {Crc32Path::Vpclmul512, Crc32Path::Vpclmul256, Crc32Path::Pclmul, Crc32Path::Slice16};
  // Only the first available path in the order is compared; slower ones behind it may be available
  // as well. Slice16 is expected to be available above, so the loop finds a match there at the
  // latest.
  for (Crc32Path p : order) {
    if (Crc32PathAvailable(p)) {
      EXPECT_EQ(best, p) << mox::detail::Crc32PathName(p);
      break;
    }
  }
}

// Every feature the detector reports, by name, for the tables below.
const struct {
  const char* name;
  // A pointer to member lets the helpers below set or clear a flag by its name. A flag without a
  // row here is neither set by Everything nor taken away by Without.
  bool mox::cpu::Features::*flag;
} kFeatures[] = {
    {"ssse3", &mox::cpu::Features::ssse3},
    {"sse41", &mox::cpu::Features::sse41},
    {"pclmulqdq", &mox::cpu::Features::pclmulqdq},
    {"avx", &mox::cpu::Features::avx},
    {"avx2", &mox::cpu::Features::avx2},
    {"avx512f", &mox::cpu::Features::avx512f},
    {"avx512bw", &mox::cpu::Features::avx512bw},
    {"avx512vl", &mox::cpu::Features::avx512vl},
    {"vpclmulqdq", &mox::cpu::Features::vpclmulqdq},
    {"osYmm", &mox::cpu::Features::osYmm},
    {"osZmm", &mox::cpu::Features::osZmm},
};

mox::cpu::Features Everything() {
  mox::cpu::Features all;
  for (const auto& f : kFeatures) all.*f.flag = true;
  return all;
}

// Names must be spelled as in kFeatures ("sse41", not the kernel's "sse4_1"): one that matches no
// row removes nothing, and the result is the same as Everything().
mox::cpu::Features Without(std::initializer_list<const char*> names) {
  mox::cpu::Features features = Everything();
  for (const char* name : names)
    for (const auto& f : kFeatures)
      if (std::string(f.name) == name) features.*f.flag = false;
  return features;
}

TEST(Crc32Dispatch, APathRunsOnlyWithEveryFeatureAndOsStateItNeeds) {
  // What each kernel needs, and nothing more: taking away any one of these
  // features stops its path, taking away any other leaves it.
  const struct {
    Crc32Path path;
    std::set<std::string> needs;
  } cases[] = {
      {Crc32Path::ByteTable, {}},
      {Crc32Path::Slice16, {}},
      {Crc32Path::Pclmul, {"pclmulqdq", "ssse3", "sse41"}},
      {Crc32Path::Vpclmul256, {"pclmulqdq", "ssse3", "sse41", "vpclmulqdq", "avx", "avx2", "osYmm"}},
      {Crc32Path::Vpclmul512,
       {"pclmulqdq", "ssse3", "sse41", "vpclmulqdq", "avx", "avx512f", "avx512vl", "avx512bw", "osYmm", "osZmm"}},
  };
  using mox::detail::Crc32PathRunsOn;
  for (const auto& c : cases) {
    const char* path = mox::detail::Crc32PathName(c.path);
    EXPECT_TRUE(Crc32PathRunsOn(c.path, Everything())) << path;
    EXPECT_EQ(Crc32PathRunsOn(c.path, mox::cpu::Features{}), c.needs.empty()) << path << " on a bare CPU";
    // Takes the 11 features away one at a time. Without avx2, for instance, Vpclmul256 must stop
    // while Vpclmul512 still runs, since its set does not name avx2.
    for (const auto& f : kFeatures)
      EXPECT_EQ(Crc32PathRunsOn(c.path, Without({f.name})), c.needs.count(f.name) == 0)
          << path << " without " << f.name;
  }
  EXPECT_FALSE(Crc32PathRunsOn(static_cast<Crc32Path>(99), Everything()));
}

TEST(Crc32Dispatch, BestPathOnACpuIsTheFastestThatItsFeaturesAllow) {
  // For each CPU, the paths it can run, fastest first; the best is the first one
  // this build contains.
  const struct {
    const char* cpu;
    mox::cpu::Features features;
    std::vector<Crc32Path> runs;
  } cases[] = {
      {"everything",
       Everything(),
       {Crc32Path::Vpclmul512, Crc32Path::Vpclmul256, Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no ZMM state saved", Without({"osZmm"}), {Crc32Path::Vpclmul256, Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no AVX-512 BW", Without({"avx512bw"}), {Crc32Path::Vpclmul256, Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no AVX2", Without({"avx2"}), {Crc32Path::Vpclmul512, Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no YMM state saved", Without({"osYmm"}), {Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no VPCLMULQDQ", Without({"vpclmulqdq"}), {Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no AVX", Without({"avx"}), {Crc32Path::Pclmul, Crc32Path::Slice16}},
      {"no SSE4.1", Without({"sse41"}), {Crc32Path::Slice16}},
      {"bare", mox::cpu::Features{}, {Crc32Path::Slice16}},
  };
  for (const auto& c : cases) {
    // Slice16 is the fallback when the build holds none of the faster kernels. For "no AVX2" in a
    // build without Vpclmul512 the loop passes on to Pclmul; Vpclmul256 is not in that row,
    // because it needs AVX2.
    Crc32Path expected = Crc32Path::Slice16;
    for (Crc32Path p : c.runs) {
      if (mox::detail::Crc32PathBuilt(p)) {
        expected = p;
        break;
      }
    }
    EXPECT_EQ(mox::detail::BestCrc32PathOn(c.features), expected) << c.cpu;
  }
  EXPECT_EQ(mox::detail::BestCrc32Path(), mox::detail::BestCrc32PathOn(mox::cpu::Detected()));
}

TEST(Crc32Dispatch, AvailableIsBuiltAndRunsOnThisCpu) {
  for (Crc32Path p : mox::detail::kAllCrc32Paths)
    EXPECT_EQ(mox::detail::Crc32PathAvailable(p),
              mox::detail::Crc32PathBuilt(p) && mox::detail::Crc32PathRunsOn(p, mox::cpu::Detected()))
        << mox::detail::Crc32PathName(p);
}

TEST(Crc32Dispatch, ForcingAPathThatIsNotThereChangesNothing) {
  // Starts from a known path, so that a refused request that still switched would show.
  ASSERT_TRUE(mox::detail::ForceCrc32Path(Crc32Path::Slice16));
  EXPECT_FALSE(mox::detail::ForceCrc32Path(static_cast<Crc32Path>(99)));
  EXPECT_EQ(mox::detail::CurrentCrc32Path(), Crc32Path::Slice16);
  for (Crc32Path p : mox::detail::kAllCrc32Paths) {
    if (mox::detail::Crc32PathAvailable(p)) continue;
    EXPECT_FALSE(mox::detail::ForceCrc32Path(p)) << mox::detail::Crc32PathName(p);
    EXPECT_EQ(mox::detail::CurrentCrc32Path(), Crc32Path::Slice16);
  }
  EXPECT_EQ(mox::Crc32Update(0, "123456789", 9), 0xCBF43926u);
  // This test has no fixture to restore the path, so it does so itself.
  ASSERT_TRUE(mox::detail::ForceCrc32Path(mox::detail::BestCrc32Path()));
}

}  // namespace
}  // namespace mox::test

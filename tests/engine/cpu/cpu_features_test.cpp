// SPDX-License-Identifier: MIT
// The CPU detector against the compiler's own (GCC's run-time library asks the
// CPU and XCR0 in its own code). Which kernels the answers choose is tested with
// their users (tests/engine/crc32/crc32_paths_test.cpp).
#include "cpu/cpu_features.h"

#include <gtest/gtest.h>

namespace mox::test {
namespace {

TEST(CpuFeatures, DetectedIsWhatDetectAnswers) {
  EXPECT_TRUE(mox::cpu::Detected() == mox::cpu::Detect());
  EXPECT_EQ(&mox::cpu::Detected(), &mox::cpu::Detected());
}

#if defined(__x86_64__) || defined(__i386__)
TEST(CpuFeatures, AgreeWithTheCompilersDetection) {
  // The compiler counts a feature that uses the YMM or ZMM registers only when
  // the OS also saves them, as the detector's users must.
  __builtin_cpu_init();
  const mox::cpu::Features& f = mox::cpu::Detected();
  const struct {
    const char* name;
    bool detector;
    bool compiler;
  } cases[] = {
      {"ssse3", f.ssse3, __builtin_cpu_supports("ssse3") != 0},
      {"sse4.1", f.sse41, __builtin_cpu_supports("sse4.1") != 0},
      {"pclmul", f.pclmulqdq, __builtin_cpu_supports("pclmul") != 0},
      {"avx", f.avx && f.osYmm, __builtin_cpu_supports("avx") != 0},
      {"avx2", f.avx2 && f.osYmm, __builtin_cpu_supports("avx2") != 0},
      {"vpclmulqdq", f.vpclmulqdq && f.osYmm, __builtin_cpu_supports("vpclmulqdq") != 0},
      {"avx512f", f.avx512f && f.osYmm && f.osZmm, __builtin_cpu_supports("avx512f") != 0},
      {"avx512bw", f.avx512bw && f.osYmm && f.osZmm, __builtin_cpu_supports("avx512bw") != 0},
      {"avx512vl", f.avx512vl && f.osYmm && f.osZmm, __builtin_cpu_supports("avx512vl") != 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.detector, c.compiler) << c.name;
}
#endif

}  // namespace
}  // namespace mox::test

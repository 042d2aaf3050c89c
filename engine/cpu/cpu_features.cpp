// SPDX-License-Identifier: MIT
// Compiled for the baseline instruction set: nothing here may execute an
// instruction the CPU has not been asked about.
#include "cpu/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mox::cpu {

#if defined(__x86_64__) || defined(__i386__)
namespace {

std::uint64_t ReadXcr0() {
  // xgetbv by its encoding: the intrinsic would need -mxsave for this file.
  std::uint32_t eax, edx;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

}  // namespace

Features Detect() {
  Features f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.pclmulqdq = c & (1u << 1);
  f.ssse3 = c & (1u << 9);
  f.sse41 = c & (1u << 19);
  f.avx = c & (1u << 28);
  if (c & (1u << 27)) {  // OSXSAVE: the OS uses XSAVE, and xgetbv may be executed
    const std::uint64_t xcr0 = ReadXcr0();
    f.osYmm = (xcr0 & 0x6) == 0x6;
    f.osZmm = (xcr0 & 0xE0) == 0xE0;
  }
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = b & (1u << 5);
  f.avx512f = b & (1u << 16);
  f.avx512bw = b & (1u << 30);
  f.avx512vl = b & (1u << 31);
  f.vpclmulqdq = c & (1u << 10);
  return f;
}
#else
Features Detect() { return {}; }
#endif

const Features& Detected() {
  static const Features features = Detect();  // thread-safe, once
  return features;
}

}  // namespace mox::cpu

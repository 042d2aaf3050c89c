// SPDX-License-Identifier: MIT
// What this CPU can do, asked once for the whole program. Every kernel built for
// a newer instruction set (CRC-32 folding, the journal's page digest) is chosen
// from these answers, and only from these.
#pragma once

namespace mox::cpu {

// The CPU's own answers (CPUID), and what the OS saves of the wide registers on a
// context switch (XCR0). A register file the OS does not save cannot be used even
// when the CPU has it, so every user of AVX or AVX-512 asks for both. All false on
// other processors.
struct Features {
  // CPUID leaf 1
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmulqdq = false;
  bool avx = false;
  // CPUID leaf 7, sub-leaf 0
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool vpclmulqdq = false;
  // XCR0; both false when the OS has not enabled XSAVE (CPUID leaf 1, OSXSAVE)
  bool osYmm = false;  // XMM and YMM state
  bool osZmm = false;  // opmask, the upper halves of ZMM0-15 and ZMM16-31

  bool operator==(const Features&) const = default;
};

// Asks the CPU now. Executes only cpuid, and xgetbv once the CPU says the OS
// allows it.
Features Detect();

// Detect()'s answer from the first call on; safe from any thread.
const Features& Detected();

}  // namespace mox::cpu

// Chooses the CRC-32 kernel from the CPU's features, once, and lets tests and
// benchmarks force another. Compiled for the baseline instruction set: nothing
// here may execute an instruction the CPU has not been asked about.
#include <atomic>

#include "crc32/crc32_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mox::detail {
namespace {

struct CpuSupport {
  bool pclmul = false;      // PCLMULQDQ, SSSE3 and SSE4.1
  bool vpclmul256 = false;  // VPCLMULQDQ, AVX2, and the OS saves YMM state
  bool vpclmul512 = false;  // VPCLMULQDQ, AVX-512 F/VL/BW, and the OS saves ZMM state
};

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t ReadXcr0() {
  // xgetbv by its encoding: the intrinsic would need -mxsave for this file.
  std::uint32_t eax, edx;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

CpuSupport DetectCpu() {
  CpuSupport s;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return s;
  const bool pclmul = c & (1u << 1), ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  s.pclmul = pclmul && ssse3 && sse41;
  if (!osxsave || !avx) return s;
  // The CPU having wide registers is not enough: the OS must save them on a
  // context switch, which it announces in XCR0.
  const std::uint64_t xcr0 = ReadXcr0();
  const bool osYmm = (xcr0 & 0x6) == 0x6;           // XMM and YMM state
  const bool osZmm = osYmm && (xcr0 & 0xE0) == 0xE0;  // opmask, ZMM_Hi256, Hi16_ZMM
  const auto maxLeaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  if (maxLeaf < 7) return s;
  __cpuid_count(7, 0, a, b, c, d);
  const bool avx2 = b & (1u << 5), avx512f = b & (1u << 16), avx512bw = b & (1u << 30), avx512vl = b & (1u << 31);
  const bool vpclmul = c & (1u << 10);
  s.vpclmul256 = s.pclmul && vpclmul && avx2 && osYmm;
  s.vpclmul512 = s.pclmul && vpclmul && avx512f && avx512bw && avx512vl && osZmm;
  return s;
}
#else
CpuSupport DetectCpu() { return {}; }
#endif

[[maybe_unused]] const CpuSupport& Cpu() {
  static const CpuSupport support = DetectCpu();  // thread-safe, once
  return support;
}

// The kernel of a path in this build, and whether the CPU can run it.
struct Kernel {
  Crc32Kernel function = nullptr;
  bool runs = false;
};

Kernel KernelFor(Crc32Path path) {
  switch (path) {
    case Crc32Path::ByteTable: return {Crc32Bytewise, true};
    case Crc32Path::Slice16: return {Crc32Slice16, true};
#if MOXSHIFT_HAVE_PCLMUL
    case Crc32Path::Pclmul: return {Crc32Pclmul, Cpu().pclmul};
#endif
#if MOXSHIFT_HAVE_VPCLMUL256
    case Crc32Path::Vpclmul256: return {Crc32Vpclmul256, Cpu().vpclmul256};
#endif
#if MOXSHIFT_HAVE_VPCLMUL512
    case Crc32Path::Vpclmul512: return {Crc32Vpclmul512, Cpu().vpclmul512};
#endif
    default: return {};
  }
}

std::atomic<Crc32Kernel> activeKernel{nullptr};
std::atomic<Crc32Path> activePath{Crc32Path::ByteTable};

}  // namespace

const char* Crc32PathName(Crc32Path path) {
  switch (path) {
    case Crc32Path::ByteTable: return "byte_table";
    case Crc32Path::Slice16: return "slice16";
    case Crc32Path::Pclmul: return "pclmul";
    case Crc32Path::Vpclmul256: return "vpclmul256";
    case Crc32Path::Vpclmul512: return "vpclmul512";
  }
  return "unknown";
}

bool Crc32PathBuilt(Crc32Path path) { return KernelFor(path).function != nullptr; }

bool Crc32PathAvailable(Crc32Path path) { return KernelFor(path).runs; }

Crc32Path BestCrc32Path() {
  // Fastest first, as measured by bench/crc32_bench.
  for (Crc32Path path : {Crc32Path::Vpclmul512, Crc32Path::Vpclmul256, Crc32Path::Pclmul})
    if (Crc32PathAvailable(path)) return path;
  return Crc32Path::Slice16;
}

bool ForceCrc32Path(Crc32Path path) {
  const Kernel kernel = KernelFor(path);
  if (!kernel.runs) return false;
  activePath.store(path, std::memory_order_relaxed);
  activeKernel.store(kernel.function, std::memory_order_relaxed);
  return true;
}

Crc32Path CurrentCrc32Path() {
  ActiveCrc32Kernel();
  return activePath.load(std::memory_order_relaxed);
}

Crc32Kernel ActiveCrc32Kernel() {
  Crc32Kernel kernel = activeKernel.load(std::memory_order_relaxed);
  if (kernel) return kernel;
  // Threads that get here together all pick the same path; the stores race harmlessly.
  ForceCrc32Path(BestCrc32Path());
  return activeKernel.load(std::memory_order_relaxed);
}

}  // namespace mox::detail

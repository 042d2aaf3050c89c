// SPDX-License-Identifier: MIT
// Chooses the CRC-32 kernel from the CPU's features (cpu/cpu_features.h), once,
// and lets tests and benchmarks force another. Compiled for the baseline
// instruction set: nothing here may execute an instruction the CPU has not been
// asked about.
#include <atomic>

#include "cpu/cpu_features.h"
#include "crc32/crc32_paths.h"

namespace mox::detail {
namespace {

// The kernel of a path in this build, and whether the CPU can run it.
struct Kernel {
  Crc32Kernel function = nullptr;
  bool runs = false;
};

Crc32Kernel BuiltKernel(Crc32Path path) {
  switch (path) {
    case Crc32Path::ByteTable:
      return Crc32Bytewise;
    case Crc32Path::Slice16:
      return Crc32Slice16;
#if MOXSHIFT_HAVE_PCLMUL
    case Crc32Path::Pclmul:
      return Crc32Pclmul;
#endif
#if MOXSHIFT_HAVE_VPCLMUL256
    case Crc32Path::Vpclmul256:
      return Crc32Vpclmul256;
#endif
#if MOXSHIFT_HAVE_VPCLMUL512
    case Crc32Path::Vpclmul512:
      return Crc32Vpclmul512;
#endif
    default:
      return nullptr;
  }
}

Kernel KernelFor(Crc32Path path) {
  const Crc32Kernel function = BuiltKernel(path);
  return {function, function != nullptr && Crc32PathRunsOn(path, cpu::Detected())};
}

std::atomic<Crc32Kernel> activeKernel{nullptr};
std::atomic<Crc32Path> activePath{Crc32Path::ByteTable};

}  // namespace

const char* Crc32PathName(Crc32Path path) {
  switch (path) {
    case Crc32Path::ByteTable:
      return "byte_table";
    case Crc32Path::Slice16:
      return "slice16";
    case Crc32Path::Pclmul:
      return "pclmul";
    case Crc32Path::Vpclmul256:
      return "vpclmul256";
    case Crc32Path::Vpclmul512:
      return "vpclmul512";
  }
  return "unknown";
}

bool Crc32PathRunsOn(Crc32Path path, const cpu::Features& features) {
  // Every folding kernel also uses the SSSE3 shuffles and SSE4.1 blends of the
  // 128-bit steps; the wider ones need their registers saved by the OS.
  const bool pclmul = features.pclmulqdq && features.ssse3 && features.sse41;
  switch (path) {
    case Crc32Path::ByteTable:
    case Crc32Path::Slice16:
      return true;
    case Crc32Path::Pclmul:
      return pclmul;
    case Crc32Path::Vpclmul256:
      return pclmul && features.vpclmulqdq && features.avx && features.avx2 && features.osYmm;
    case Crc32Path::Vpclmul512:
      return pclmul && features.vpclmulqdq && features.avx && features.avx512f && features.avx512vl &&
             features.avx512bw && features.osYmm && features.osZmm;
  }
  return false;
}

bool Crc32PathBuilt(Crc32Path path) { return BuiltKernel(path) != nullptr; }

bool Crc32PathAvailable(Crc32Path path) { return KernelFor(path).runs; }

Crc32Path BestCrc32PathOn(const cpu::Features& features) {
  // Fastest first, as measured by bench/crc32_bench.
  for (Crc32Path path : {Crc32Path::Vpclmul512, Crc32Path::Vpclmul256, Crc32Path::Pclmul})
    if (Crc32PathBuilt(path) && Crc32PathRunsOn(path, features)) return path;
  return Crc32Path::Slice16;
}

Crc32Path BestCrc32Path() { return BestCrc32PathOn(cpu::Detected()); }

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

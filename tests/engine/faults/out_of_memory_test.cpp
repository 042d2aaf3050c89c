// SPDX-License-Identifier: MIT
// Memory that cannot be had, at every allocation an operation makes: the
// operation fails with a message (no exception leaves it), and the files are as
// they were or converted, after the repair of a journal left behind; success is
// reported only for the converted files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/test_support.h"

namespace {

// The allocation to fail (1-based) on this thread, 0 for none, and how many were made.
thread_local long failAt = 0;
thread_local long made = 0;

void* Allocate(std::size_t n, std::size_t alignment) {
  if (failAt != 0 && ++made == failAt) throw std::bad_alloc();
  if (n == 0) n = 1;
  void* p = alignment ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(std::size_t n, std::size_t alignment) noexcept {
  try {
    return Allocate(n, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every replaceable allocation function, so that none is left to a runtime
// (a sanitizer's) whose memory would then be freed here.
void* operator new(std::size_t n) { return Allocate(n, 0); }
void* operator new[](std::size_t n) { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateOrNull(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateOrNull(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace mox::test {
namespace {

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 4096 + 7;

struct Case {
  const char* what;
  bool fromPlain;  // starts from the plain file (Make) or the MOX file
  std::function<bool(const fs::path&)> run;
  bool keepsInput;         // -k and Check: the input stays beside the result
  bool readsOnly = false;  // Check: its success leaves the input as it was
};

TEST(OutOfMemory, EveryAllocationOfAnOperationMayFail) {
  const Bytes plain = RandomBytes(kSize, 99);
  const Bytes moxBytes = ExpectedMox(plain);
  const Case cases[] = {
      {"make", true, [](const fs::path& p) { return mox::MakeMoxFile(p, true); }, false},
      {"make -k", true, [](const fs::path& p) { return mox::MakeMoxFile(p, false); }, true},
      {"recover", false, [](const fs::path& p) { return mox::RecoverMoxFile(p, true); }, false},
      {"check", false,
       [](const fs::path& p) {
         std::uint32_t crc = 0;
         return mox::CheckMoxFile(p, crc);
       },
       true, true},
  };
  TempDir dir{TempDir::InMemoryIfPossible};
  const fs::path plainPath = dir / "movie.mkv", moxPath = dir / "movie.mkv.mox";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = c.fromPlain ? plainPath : moxPath;
    const Bytes& before = c.fromPlain ? plain : moxBytes;
    long failures = 0;
    for (long n = 1;; ++n) {
      for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
      WriteFile(input, before);
      RecordingSink sink;
      bool ok = false, escaped = false;
      {
        mox::ScopedNoticeSink installed(sink);
        made = 0;
        failAt = n;
        try {
          ok = c.run(input);
        } catch (...) {
          escaped = true;
        }
        failAt = 0;
      }
      ASSERT_FALSE(escaped) << "allocation " << n;
      if (made < n) {  // ran to its end without meeting the failure
        EXPECT_TRUE(ok) << ::testing::PrintToString(sink.details);
        EXPECT_GT(failures, 0);
        break;
      }
      SCOPED_TRACE("allocation " + std::to_string(n));
      if (!ok) {
        ++failures;
        bool told = false;
        for (const auto& d : sink.details) told = told || d.find(mox::io::Describe(ENOMEM)) != std::string::npos;
        EXPECT_TRUE(told) << ::testing::PrintToString(sink.details);
        // A journal left behind repairs as after a crash.
        RecordingSink repairSink;
        mox::ScopedNoticeSink repairInstalled(repairSink);
        const fs::path output = c.fromPlain ? moxPath : plainPath;
        const fs::path now = fs::exists(input) ? input : output;  // a failure after the rename's durable step
        EXPECT_NE(mox::RepairMoxFile(now), mox::RepairResult::Failed) << ::testing::PrintToString(repairSink.details);
      }
      const Strings names = ListDir(dir.path());
      const bool asBefore = names == Strings{input.filename().string()} && FileEquals(input, before);
      const bool converted = c.keepsInput
                                 ? (names == Strings{input.filename().string()} ||
                                    names == Strings{plainPath.filename().string(), moxPath.filename().string()}) &&
                                       FileEquals(plainPath, plain) && FileEquals(moxPath, moxBytes)
                                 : names == Strings{(c.fromPlain ? moxPath : plainPath).filename().string()} &&
                                       FileEquals(c.fromPlain ? moxPath : plainPath, c.fromPlain ? moxBytes : plain);
      // A failure met after the result was complete leaves it (as a crash would
      // there); a success is only ever reported for it. Memory the operation can
      // do without (a second thread's) is no failure: Check then ends as it
      // began, with the file as it was.
      const bool succeeded = c.readsOnly ? asBefore : converted;
      EXPECT_TRUE(ok ? succeeded : asBefore || converted) << ::testing::PrintToString(names);
    }
  }
}

}  // namespace
}  // namespace mox::test

// SPDX-License-Identifier: MIT
// The journal's page digest (XXH3-64) with AVX2: the same value as the baseline
// build's, about three times as fast. Compiled with -mavx2; called only after the
// CPU says it has AVX2.
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include "journal/x86/page_digest_avx2.h"

#include <xxhash.h>

#include <cstddef>
#include <cstdint>

namespace mox::detail {

std::uint64_t PageDigestAvx2(const std::uint8_t* data, std::size_t count) { return XXH3_64bits(data, count); }

}  // namespace mox::detail

// SPDX-License-Identifier: MIT
// The journal's page digest built with AVX2 (page_digest_avx2.cpp, compiled with
// -mavx2 where the compiler can): to be called only when the CPU has AVX2 and the
// system saves the YMM registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox::detail {

std::uint64_t PageDigestAvx2(const std::uint8_t* data, std::size_t count);

}  // namespace mox::detail

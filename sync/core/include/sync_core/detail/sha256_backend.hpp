#pragma once
// The block compressors behind sha256_update. One is chosen at first use from what the CPU offers;
// tests and benchmarks reach each one directly.

#include "sync_core/sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sync_common::detail {

// Compresses `blocks` consecutive 64-byte blocks of `data` into `state`.
using Sha256Compress = void (*)(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);

void sha256_compress_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);

// Intel SHA extensions; only callable when sha256_shani_supported() is true.
void sha256_compress_shani(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);
bool sha256_shani_supported() noexcept;

// The compressor the public functions use.
Sha256Compress sha256_active_compress() noexcept;

// Whole-message digest through a given compressor (same padding as sha256_final).
Sha256Digest sha256_bytes_with(Sha256Compress compress, std::string_view bytes);

}  // namespace sync_common::detail

// Targets without the x86 SHA extensions: the portable compressor is the only one.

#include "sync_core/detail/sha256_backend.hpp"

namespace sync_common::detail {

bool sha256_shani_supported() noexcept { return false; }

void sha256_compress_shani(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    sha256_compress_portable(state, data, blocks);
}

}  // namespace sync_common::detail

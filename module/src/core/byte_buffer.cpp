#include "core/byte_buffer.hpp"

#include <cstdio>

namespace kelvane {

// The grow path has no way to report a failure, so it writes a message to stderr and aborts.
void byte_buffer_out_of_memory() noexcept {
    std::fputs("kelvane: out of memory while growing a byte buffer\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kelvane

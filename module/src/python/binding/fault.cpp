#include "binding/fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvane {

void internal_fault(std::string_view message) noexcept {
    std::fprintf(stderr, "kelvane: internal fault: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // No exit handlers and no Python exception: the process state can no longer be trusted.
    std::abort();
}

}  // namespace kelvane

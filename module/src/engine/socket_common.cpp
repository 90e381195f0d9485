// The parts of the socket layer that read the same on every system.
#include "engine/socket.hpp"

#include <utility>

namespace kelvane {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.release();
    }
    return *this;
}

NativeSocket Socket::release() noexcept { return std::exchange(handle_, kNoSocket); }

}  // namespace kelvane

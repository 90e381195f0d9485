#include "bridge/loop_wakeup.hpp"

#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace kelvane {

#ifdef __linux__

LoopWakeup::LoopWakeup() noexcept : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWakeup::~LoopWakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void LoopWakeup::signal() noexcept {
    const std::uint64_t one = 1;
    // Only a full counter (2^64 - 2 signals unread) could refuse it, and a full counter is readable anyway.
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

void LoopWakeup::clear() noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
}

#else

LoopWakeup::LoopWakeup() noexcept = default;
LoopWakeup::~LoopWakeup() = default;
void LoopWakeup::signal() noexcept {}
void LoopWakeup::clear() noexcept {}

#endif

}  // namespace kelvane

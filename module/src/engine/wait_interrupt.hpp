#pragma once
// A blocking caller that must get control back while its request waits: the main thread of a Python process, where
// the interpreter runs its signal handlers (Ctrl-C's among them). The blocking driver's waits, for the sockets, the
// pool's lock and the back-off, then wake when a signal interrupts them or after kInterval at the latest, and ask the
// caller; once it has said to give up, the request is abandoned as a cancelled one is: its connection closed and
// never pooled, the pool's lock released, no retry. The name lookup alone cannot be interrupted.

#include "core/deadline.hpp"

#include <algorithm>
#include <chrono>

namespace kelvane {

class WaitInterrupt {
public:
    static constexpr std::chrono::milliseconds kInterval{100};

    // Asks the caller, on the waiting thread; once it has said to give up, the answer stays.
    bool check() {
        if (!given_up_) given_up_ = ask();
        return given_up_;
    }
    bool given_up() const noexcept { return given_up_; }

protected:
    WaitInterrupt() = default;
    ~WaitInterrupt() = default;
    virtual bool ask() = 0;

private:
    bool given_up_ = false;
};

// When a wait that ends at `deadline` must wake next: at the deadline, or earlier to ask `interrupt`.
inline Deadline next_wake(const WaitInterrupt* interrupt, Deadline deadline) {
    if (interrupt == nullptr) return deadline;
    const auto ask_at = Clock::now() + WaitInterrupt::kInterval;
    return deadline ? std::min(*deadline, ask_at) : ask_at;
}

}  // namespace kelvane

#pragma once
// A process-wide mutex that threads without the interpreter (runtime workers) take: held by the forking thread over
// every fork, so that a forked child never inherits it held by a thread that does not exist there.

#include <mutex>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kelvane::py {

template <std::mutex& (*mutex)() noexcept>
void hold_over_forks() noexcept {
#if !defined(_WIN32)
    pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); }, [] { mutex().unlock(); });
#endif
}

}  // namespace kelvane::py

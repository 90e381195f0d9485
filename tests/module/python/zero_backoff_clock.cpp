// Preloaded (LD_PRELOAD) into the Python test runs of scripts/test.sh: the wall clock's sub-second part always reads
// the one value for which the engine's back-off draws 0, so the retries of the failure tests follow each other at
// once instead of after up to 14 s of delays. The seconds, and every other clock, stay as they are. The tests pass
// without it, only slower; the back-off formula itself is tested in the C++ core suite.
#include "backoff_zero.hpp"

#include <dlfcn.h>
#include <time.h>

namespace {

using ClockGetTime = int (*)(clockid_t, timespec*);

}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, timespec* now) noexcept {
    static const auto real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = real(clock, now);
    if (rc == 0 && clock == CLOCK_REALTIME) now->tv_nsec = kelvane::testing::kZeroDelayNanos;
    return rc;
}

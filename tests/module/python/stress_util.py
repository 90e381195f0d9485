"""Running a body on many threads at once, for the stress tests.

The stress tests mean most on the free-threaded variant with its lock disabled, where the threads really run the
module's code at the same time; on the stable-ABI variant they run too, interleaved by the lock.
KELVANE_STRESS_SCALE (default 1) scales their iteration counts, for runs under sanitizers.
"""

import os
import sys
import threading

SCALE = float(os.environ.get("KELVANE_STRESS_SCALE", "1"))
JOIN_TIMEOUT = 300


def scaled(count):
    return max(1, round(count * SCALE))


def lock_disabled():
    return not getattr(sys, "_is_gil_enabled", lambda: True)()


def run_together(count, body):
    """Runs body(index) on `count` threads released at once; raises the first failure of any of them."""
    barrier = threading.Barrier(count)
    errors = []

    def thread_main(index):
        try:
            barrier.wait(JOIN_TIMEOUT)
            body(index)
        except BaseException as error:  # noqa: B036 - handed to the test's thread below
            errors.append(error)

    threads = [threading.Thread(target=thread_main, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(JOIN_TIMEOUT)
    assert not any(thread.is_alive() for thread in threads), "a stress thread did not finish"
    if errors:
        raise errors[0]

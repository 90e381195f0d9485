#pragma once
// A process-wide cell filled once with a strong reference that is never released.
//
// A thread that finds the cell empty lets go of the interpreter while it waits for the cell, and re-attaches before it
// fills it: so the thread that fills a cell can always take the interpreter, even while others wait for the cell. A
// thread parked on its way back (the interpreter is exiting) lets go of the cell first, or a worker that needs the
// cell would wait for ever, and the exit with it.

#include "binding/attach.hpp"

#include <atomic>
#include <mutex>

namespace kelvane::py {

class OnceCell {
public:
    // Returns the stored object (borrowed; it lives until the process ends), filling the cell with make() first.
    // make() returns a new reference, or null with the error set; a failure leaves the cell empty.
    template <class Make>
    PyObject* get(Make&& make) {
        if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
        Detached detached;
        std::unique_lock lock(mutex_);
        detached.reattach(&lock);
        if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
        PyObject* value = make();
        if (value != nullptr) value_.store(value, std::memory_order_release);
        return value;
    }

private:
    std::atomic<PyObject*> value_{nullptr};
    std::mutex mutex_;
};

}  // namespace kelvane::py

#pragma once
// A process-wide cell filled once with a strong reference that is never released.
//
// A thread that finds the cell empty lets go of the interpreter while it waits for the cell, and re-attaches before it
// fills it: so the thread that fills a cell can always take the interpreter, even while others wait for the cell. A
// thread parked on its way back (the interpreter is exiting) lets go of the cell first, or a worker that needs the
// cell would wait for ever, and the exit with it.
//
// A waiting thread holds the cell's mutex while it asks for the interpreter again, so a fork made meanwhile (by the
// thread that holds the interpreter) leaves the child a mutex held by a thread it does not have: there the cell starts
// a fresh one before its first use (core/process_fork.hpp).

#include "binding/attach.hpp"
#include "core/process_fork.hpp"

#include <atomic>
#include <mutex>
#include <new>

namespace kelvane::py {

class OnceCell {
public:
    // Returns the stored object (borrowed; it lives until the process ends), filling the cell with make() first.
    // make() returns a new reference, or null with the error set; a failure leaves the cell empty.
    template <class Make>
    PyObject* get(Make&& make) {
        if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
        renew_if_forked(epoch_, [this] {
            if (held_at_the_fork(mutex_)) new (&mutex_) std::mutex;  // the old one is never let go of here
        });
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
    std::atomic<unsigned> epoch_{0};  // the fork epoch that the mutex belongs to: the module loads in epoch 0
};

}  // namespace kelvane::py

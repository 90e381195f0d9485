#pragma once
// The completions waiting for one event loop, and how a runtime worker hands one over.
//
// Workers queue finished requests here; only the worker that finds the queue idle tells the loop, so a burst of
// replies costs the loop one wake-up. Where the loop watches the queue's wake-up descriptor (add_reader: the selector
// loops and others like them), that worker signals the descriptor without the interpreter, so it never waits for the
// loop's thread to let go of it; elsewhere it takes the interpreter and schedules the drain with
// call_soon_threadsafe.
//
// What the queue holds for the interpreter (the futures of finished requests, and the loop of a queue it does not
// watch) the collector sees through the queue's handle, the Python object the loop holds to drain the queue: the one
// reader callback argument of a watched queue, or the argument of the one drain scheduled at a time. So a loop dropped
// without close() while requests are in flight is freed once they end: loop, selector, handle and futures form a
// cycle that the collector can break. At most one handle sees a queue's contents at any time, or the collector would
// count those references twice.

#include "binding/ref.hpp"
#include "bridge/loop_wakeup.hpp"
#include "core/process_fork.hpp"
#include "core/step_failure.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvane {

struct LoopQueue {
    struct Completion {
        py::Ref future;
        RequestResult result;
    };

    LoopWakeup wakeup;
    // The loop watches `wakeup`: set before any worker sees the queue, and cleared when the loop lets go of its
    // reader (closed, or collected), so that no later request relies on a watch that is gone.
    std::atomic<bool> watched{false};
    // The loop of a queue that it does not watch, for call_soon_threadsafe (a watched queue is held by its loop).
    py::Ref loop;
    // Guarded by lock():
    std::vector<Completion> pending;
    bool drain_scheduled = false;

    // Taken by runtime workers without the interpreter, so a worker of the parent may have held it at a fork. A child
    // renews it before its first use there (core/process_fork.hpp): when it was held, the child leaves it behind and
    // forgets what it guarded, which that worker may have left half changed.
    [[nodiscard]] std::unique_lock<std::mutex> lock();

private:
    std::atomic<unsigned> epoch_{fork_epoch()};
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

// A new handle for one scheduled drain of `queue`. Null with the error set.
py::Ref new_drain_handle(std::shared_ptr<LoopQueue> queue);

// A new handle for the loop's reader, which lives as long as the watch: it gets its queue (start_watch) only once the
// loop watches, since a handle that the loop refused may live on elsewhere (in the refusal's traceback) and must show
// the collector nothing. Null with the error set.
py::Ref new_reader_handle();
void start_watch(PyObject* handle, std::shared_ptr<LoopQueue> queue) noexcept;

// The queue that a drain of `handle` empties. A drain handle gives its queue away (it is drained once): from then on
// it shows the collector nothing, and the next drain's handle may.
std::shared_ptr<LoopQueue> queue_to_drain(PyObject* handle) noexcept;

// Whether `object` is a queue handle (the drain's argument).
bool is_queue_handle(PyObject* object) noexcept;

// On a runtime worker: queues a finished request; the first one into an idle queue tells the loop.
void complete_on_loop(const std::shared_ptr<LoopQueue>& queue, py::Ref future, RequestResult result);

}  // namespace kelvane

#include "bridge/run_blocking.hpp"

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "binding/attach.hpp"
#include "binding/fault.hpp"
#include "binding/ref.hpp"
#include "engine/fork_epoch.hpp"
#include "engine/request_engine.hpp"

namespace kelvane {

namespace {

// A runtime worker must not park itself in a blocking call (the runtime needs its workers), so there the
// operation runs on a thread of its own that the caller joins.
template <class Operation>
void run_off_worker(Operation&& operation) {
    if (!Runtime::in_worker_thread()) {
        operation();
        return;
    }
    std::thread thread;
    try {
        thread = std::thread(std::forward<Operation>(operation));
    } catch (const std::system_error& error) {
        internal_fault(std::string("failed to spawn thread: ") + error.what());
    }
    thread.join();
}

// Whether the calling (attached) thread is the interpreter's main thread, the one where its signal handlers run.
// Asked of the threading module once per process: in a forked child, the thread that forked is the main one.
bool on_main_thread() {
    static std::atomic<unsigned long> main_ident{0};
    static std::atomic<unsigned> known_in_epoch{~0u};
    if (known_in_epoch.load(std::memory_order_acquire) != fork_epoch()) {
        py::Ref threading = py::Ref::steal(PyImport_ImportModule("threading"));
        py::Ref main = threading ? py::Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr))
                                 : py::Ref();
        py::Ref ident = main ? py::Ref::steal(PyObject_GetAttrString(main.get(), "ident")) : py::Ref();
        if (!ident) {
            PyErr_Clear();  // no threading module to ask: no signal handlers to run either
            return false;
        }
        main_ident.store(PyLong_AsUnsignedLong(ident.get()), std::memory_order_relaxed);
        PyErr_Clear();
        known_in_epoch.store(fork_epoch(), std::memory_order_release);
    }
    return main_ident.load(std::memory_order_relaxed) == PyThread_get_thread_ident();
}

// The main thread's wait comes back to the interpreter whenever it wakes, to run the signal handlers.
class SignalHandlers final : public WaitInterrupt {
public:
    explicit SignalHandlers(py::Detached& detached) noexcept : detached_(detached) {}

private:
    bool ask() override { return detached_.run_signal_handlers(); }
    py::Detached& detached_;
};

// Runs `operation(interrupt)` with the interpreter let go; false when a signal handler raised meanwhile.
//
// The exiting interpreter may end the thread by unwinding it from reattach() (interpreter_exit.hpp). An unwind skips
// the epilogues that clear AddressSanitizer's marks around this frame's objects, and the sanitizer's own handling of
// the unwind further up then trips over those stale marks; so this one frame gets none.
template <class Operation>
#if defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
bool run_detached(Operation&& operation) {
    const bool main_thread = !Runtime::in_worker_thread() && on_main_thread();
    py::Detached detached;
    SignalHandlers handlers(detached);
    run_off_worker([&] { operation(main_thread ? &handlers : nullptr); });
    detached.reattach();
    return !handlers.given_up();
}

}  // namespace

std::optional<RequestResult> run_blocking_request(std::shared_ptr<const ClientConfig> config, std::string message) {
    RequestResult result;
    const bool completed = run_detached(
        [&](WaitInterrupt* interrupt) { result = execute_request_blocking(*config, std::move(message), interrupt); });
    if (!completed) return std::nullopt;
    return result;
}

bool run_blocking_close(std::shared_ptr<PoolState> pool) {
    return run_detached([&](WaitInterrupt* interrupt) { close_pool_blocking(*pool, interrupt); });
}

}  // namespace kelvane

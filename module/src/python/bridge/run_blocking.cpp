#include "bridge/run_blocking.hpp"

#include "binding/attach.hpp"
#include "binding/fault.hpp"
#include "binding/ref.hpp"
#include "bridge/main_thread.hpp"
#include "core/process_fork.hpp"
#include "engine/request_engine.hpp"

#include <system_error>
#include <thread>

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

// The main thread's wait comes back to the interpreter whenever it wakes, to run the signal handlers. A handler may
// fork: the child's copy of the request waits on the parent's connection, where it would take the parent's reply, so
// there the request is given up (its copy of the connection closed, never shut down) and fails as abandoned.
class SignalHandlers final : public WaitInterrupt {
public:
    explicit SignalHandlers(py::Detached& detached) noexcept : detached_(detached), epoch_(fork_epoch()) {}

    bool forked() const noexcept { return fork_epoch() != epoch_; }

private:
    bool ask() override { return detached_.run_signal_handlers() || forked(); }
    py::Detached& detached_;
    unsigned epoch_;
};

// Runs `operation(interrupt)` with the interpreter let go; false when a signal handler raised meanwhile (in a child
// that a handler forked, the operation's own outcome stands).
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
    // A signal that came before the request (while its message was made, say) is handled before it starts.
    if (main_thread && PyErr_CheckSignals() != 0) return false;
    py::Detached detached;
    SignalHandlers handlers(detached);
    run_off_worker([&] { operation(main_thread ? &handlers : nullptr); });
    detached.reattach();
    return !handlers.given_up() || (handlers.forked() && PyErr_Occurred() == nullptr);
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

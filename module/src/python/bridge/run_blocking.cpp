#include "bridge/run_blocking.hpp"

#include <cstring>
#include <system_error>
#include <thread>

#include "binding/attach.hpp"
#include "binding/fault.hpp"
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

}  // namespace

RequestResult run_blocking_request(std::shared_ptr<const ClientConfig> config, std::string message) {
    RequestResult result;
    py::Detached detached;
    run_off_worker([&] { result = execute_request_blocking(*config, std::move(message)); });
    detached.reattach();
    return result;
}

void run_blocking_close(std::shared_ptr<PoolState> pool) {
    py::Detached detached;
    run_off_worker([&] { close_pool_blocking(*pool); });
    detached.reattach();
}

}  // namespace kelvane

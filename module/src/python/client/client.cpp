#include "client/client.hpp"

#include "binding/interpreter_exit.hpp"

namespace kelvane {
namespace {

void destroy_runtime(void* runtime) noexcept { delete static_cast<Runtime*>(runtime); }

void stop_runtime(void* runtime) noexcept { static_cast<Runtime*>(runtime)->stop(); }

// The last holder of a runtime joins its workers, keeping the interpreter: letting go of it here, in a destructor,
// would let the exiting interpreter end a daemon thread where its unwind aborts the process. No worker waits for the
// interpreter meanwhile: a worker attaches only for an asyncio request, which holds the runtime until it has let go
// again. On one of the runtime's own workers (an asyncio request held the last reference), a thread of its own joins
// them, and the process's end waits for it.
void release_runtime(Runtime* runtime) noexcept {
    if (runtime->is_own_worker_thread()) {
        py::run_before_process_end(destroy_runtime, runtime);
        return;
    }
    delete runtime;
}

}  // namespace

bool new_client(std::string host, std::uint16_t port, std::uint64_t socket_timeout, std::optional<std::string> password,
                Client& out) {
    std::optional<std::chrono::seconds> timeout;
    if (socket_timeout != 0) {
        // Durations beyond what the clock can count are as good as no limit at all.
        constexpr std::uint64_t longest = std::chrono::seconds::max().count() / 1'000'000'000;
        timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(socket_timeout, longest)));
    }
    auto pool = std::make_shared<PoolState>(std::move(host), std::move(password), port, timeout);

    auto created = Runtime::create(release_runtime);
    if (auto* failure = std::get_if<std::string>(&created)) {
        PyErr_SetString(PyExc_RuntimeError, failure->c_str());
        return false;
    }
    std::shared_ptr<Runtime> runtime = std::get<std::shared_ptr<Runtime>>(std::move(created));
    py::stop_after_finalization(runtime, stop_runtime);

    auto config = std::make_shared<ClientConfig>();
    config->pool = std::move(pool);
    out.config = std::move(config);
    out.runtime = std::move(runtime);
    return true;
}

}  // namespace kelvane

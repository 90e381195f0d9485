#include "client/client.hpp"

#include "binding/attach.hpp"

namespace kelvane {
namespace {

// The last holder of a runtime joins its workers. A Python thread lets go of the interpreter meanwhile, since a worker
// may be waiting for it to complete an asyncio future.
void release_runtime(Runtime* runtime) noexcept {
    py::Detached detached;
    Runtime::destroy(runtime);
}

}  // namespace

bool new_client(std::string host, std::uint16_t port, std::uint64_t socket_timeout,
                std::optional<std::string> password, Client& out) {
    std::optional<std::chrono::seconds> timeout;
    if (socket_timeout != 0) {
        // Durations beyond what the clock can count are as good as no limit at all.
        constexpr std::uint64_t longest = std::chrono::seconds::max().count() / 1'000'000'000;
        timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(socket_timeout, longest)));
    }
    auto pool = std::make_shared<PoolState>(host, password, port, timeout);

    auto created = Runtime::create(release_runtime);
    if (auto* failure = std::get_if<std::string>(&created)) {
        PyErr_SetString(PyExc_RuntimeError, failure->c_str());
        return false;
    }
    std::shared_ptr<Runtime> runtime = std::get<std::shared_ptr<Runtime>>(std::move(created));

    auto config = std::make_shared<ClientConfig>();
    config->host = std::move(host);
    config->password = std::move(password);
    config->timeout = timeout;
    config->pool = std::move(pool);
    config->port = port;
    out.config = std::move(config);
    out.runtime = std::move(runtime);
    return true;
}

}  // namespace kelvane

/*
 * Implements the module-level init() call: it binds the arguments, converts each one over its
 * default, and hands them to new_client. new_client builds the shared pool state, a Runtime whose
 * last release goes through release_runtime, and the ClientConfig that the client carries. init
 * then wraps the finished Client in a Python object. If a conversion fails, the Python error stays
 * set, add_parameter_note marks it with the parameter's name, and no client is made.
 */
#include "client/client.hpp"

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "client/client_object.hpp"

namespace kelvane {
namespace {

// The last holder of a runtime joins its workers. A Python thread lets go of the interpreter meanwhile, since a worker
// may be waiting for it to complete an asyncio future.
void release_runtime(Runtime* runtime) noexcept {
    py::Detached detached;
    Runtime::destroy(runtime);
}

PyObject* init(PyObject* /*module*/, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        static constexpr py::Signature signature{
            "init()", {"host", "port", "socket_timeout", "password"}, 4, 0, false};
        py::BoundArgs bound;
        if (!py::bind(signature, KELVANE_CALL_ARGS, bound)) return {};

        // These are the values used when an argument is not passed: "localhost", port 7899, a 10
        // second socket timeout and no password. They match the text signature in init_method_def.
        std::string host = "localhost";
        std::uint16_t port = 7899;
        std::uint64_t socket_timeout = 10;
        std::optional<std::string> password;
        // A null slot means the argument was omitted, so the default stands; only a value that was
        // actually passed is converted.
        if (PyObject* value = bound.values[0]; value != nullptr && !py::to_utf8(value, host)) {
            py::add_parameter_note("host");
            return {};
        }
        if (PyObject* value = bound.values[1]; value != nullptr && !py::to_port(value, port)) {
            py::add_parameter_note("port");
            return {};
        }
        if (PyObject* value = bound.values[2]; value != nullptr && !py::to_u64(value, socket_timeout)) {
            py::add_parameter_note("socket_timeout");
            return {};
        }
        if (PyObject* value = bound.values[3]; value != nullptr && !py::to_optional_utf8(value, password)) {
            py::add_parameter_note("password");
            return {};
        }

        Client client;
        // On a false return new_client has already set the Python error, so init only propagates
        // it.
        if (!new_client(std::move(host), port, socket_timeout, std::move(password), client)) return {};
        return new_client_object(std::move(client));
    });
}

}  // namespace

bool new_client(std::string host, std::uint16_t port, std::uint64_t socket_timeout,
                std::optional<std::string> password, Client& out) {
    std::optional<std::chrono::seconds> timeout;
    // A socket_timeout of 0 leaves timeout empty, which means no limit.
    if (socket_timeout != 0) {
        // Durations beyond what the clock can count are as good as no limit at all.
        constexpr std::uint64_t longest = std::chrono::seconds::max().count() / 1'000'000'000;
        timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(socket_timeout, longest)));
    }
    // host and password are passed here as lvalues and are only moved into config further down, so
    // this call must stay ahead of those moves.
    auto pool = std::make_shared<PoolState>(host, password, port, timeout);

    auto created = Runtime::create(release_runtime);
    // Runtime::create yields either the runtime or an error text. On failure the text becomes a
    // RuntimeError, and the pool built above is simply dropped.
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
    // out is written only after every step has succeeded, so a false return leaves it untouched.
    out.config = std::move(config);
    out.runtime = std::move(runtime);
    return true;
}

// The "--" line after the signature follows CPython's text-signature convention, which lets
// inspect report init's parameters and defaults.
PyMethodDef init_method_def = {
    "init",
    py::as_method(init),
    py::keyword_call_flags,
    "init(host=\"localhost\", port=7899, socket_timeout=10, password=None)\n--\n\n",
};

}  // namespace kelvane

#include "classes/init.hpp"

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "classes/client_object.hpp"
#include "client/client.hpp"

namespace kelvane {
namespace {

PyObject* init(PyObject* /*module*/, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        static constexpr py::Signature signature{"init()", {"host", "port", "socket_timeout", "password"}, 4, 0, false};
        py::BoundArgs bound;
        if (!py::bind(signature, KELVANE_CALL_ARGS, bound)) return {};

        std::string host = "localhost";
        std::uint16_t port = 7899;
        std::uint64_t socket_timeout = 10;
        std::optional<std::string> password;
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
        if (!new_client(std::move(host), port, socket_timeout, std::move(password), client)) return {};
        return new_client_object(std::move(client));
    });
}

}  // namespace

PyMethodDef init_method_def = {
    "init",
    py::as_method(init),
    py::keyword_call_flags,
    "init(host=\"localhost\", port=7899, socket_timeout=10, password=None)\n--\n\n",
};

}  // namespace kelvane

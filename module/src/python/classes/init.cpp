/*
 * Provides the module function init. It binds up to four arguments, converts each one that was
 * given and keeps the shared defaults for the rest, then builds a Client and wraps it as a
 * KelvaneClient. Its docstring is computed at compile time from the same default constants, so the
 * signature it shows matches the values actually used.
 */
#include "classes/init.hpp"

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "classes/client_object.hpp"
#include "client/client.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane {
namespace {

constexpr std::string_view default_host = "localhost";

// init's docstring: its text signature, with the defaults written in from their constants.
constexpr auto init_doc = [] {
    // doc.at throws past the end, and a throw cannot happen in constant evaluation. With the
    // current defaults the text is 72 characters plus the zero.
    std::array<char, 96> doc{};  // a text that does not fit, its closing zero included, fails the build
    std::size_t at = 0;
    const auto text = [&](std::string_view part) {
        for (const char c : part) doc.at(at++) = c;
    };
    const auto number = [&](std::uint64_t value) {
        std::array<char, 20> digits{};
        std::size_t count = 0;
        // Digits come out least significant first and are copied back in reverse: 7899 is stored
        // as 9,9,8,7 and written as 7899. The do-while makes 0 print as "0". Twenty places hold
        // the largest uint64.
        do {
            digits.at(count++) = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count != 0) doc.at(at++) = digits.at(--count);
    };
    text("init(host=\"");
    text(default_host);
    text("\", port=");
    number(default_port);
    text(", socket_timeout=");
    number(default_socket_timeout);
    text(", password=None)\n--\n\n");
    doc.at(at) = '\0';
    return doc;
}();

PyObject* init(PyObject* /*module*/, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        static constexpr py::Signature signature{"init()", {"host", "port", "socket_timeout", "password"}, 4, 0, false};
        py::BoundArgs bound;
        if (!py::bind(signature, KELVANE_CALL_ARGS, bound)) return {};

        std::string host(default_host);
        std::uint16_t port = default_port;
        std::uint64_t socket_timeout = default_socket_timeout;
        std::optional<std::string> password;
        // A null slot means the argument was not passed, and the default stays. A failed
        // conversion keeps its error and gains a note naming the parameter.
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
    init_doc.data(),
};

}  // namespace kelvane

// The blocking entry points: KelvaneClient.send_sync and close, QueryResult.do and the slots that run a query and
// apply a Python operation to its reply (len(), iteration, truth value, repr(), a str subscript). Each runs its request
// to the end on the calling thread (run_blocking.hpp) and decodes the reply, or raises the request's error.

#include "binding/borrow.hpp"
#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "binding/object.hpp"
#include "bridge/bridge_entries.hpp"
#include "bridge/message_bytes.hpp"
#include "bridge/run_blocking.hpp"
#include "client/client.hpp"
#include "codec/decode_reply.hpp"
#include "codec/exceptions.hpp"
#include "query/packet.hpp"
#include "query/query.hpp"

#include <string_view>

namespace kelvane {

namespace {

const py::Signature send_sync_signature{"KelvaneClient.send_sync()", {"message"}, 1, 1, false};

py::Ref reply_or_raise(std::optional<RequestResult> outcome) {
    if (!outcome) return {};  // a signal handler raised: its exception is the call's
    RequestResult& result = *outcome;
    if (!result) {
        client_error_to_exception(std::move(result).error()).raise();
        return {};
    }
    return decode_reply(result.value());
}

// The body of QueryResult.do, for a caller that already holds the query's shared borrow.
py::Ref run_query(PyObject* self) {
    const Query& query = py::as_object<Query>(self)->value;
    auto packet = query_packet(query);
    if (!packet) return {};
    return reply_or_raise(run_blocking_request(query.client.config, std::move(*packet)));
}

// Runs the query under a shared borrow and hands its reply to `apply`.
template <class Apply>
auto with_reply(PyObject* self, Apply&& apply) -> decltype(apply(py::Ref{})) {
    py::SharedBorrow borrow(py::as_object<Query>(self)->borrow);
    if (!borrow.ok()) return apply(py::Ref{});
    return apply(run_query(self));
}

}  // namespace

PyObject* client_send_sync(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::BoundArgs args;
        if (!py::bind(send_sync_signature, KELVANE_CALL_ARGS, args)) return {};
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        auto bytes = message_to_bytes(args.values[0]);
        if (!bytes) return {};
        const Client& client = py::as_object<Client>(self)->value;
        return reply_or_raise(run_blocking_request(client.config, std::move(*bytes)));
    });
}

PyObject* client_close(PyObject* self, PyObject*) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        const Client& client = py::as_object<Client>(self)->value;
        if (!run_blocking_close(client.config->pool)) return {};
        return py::Ref::borrow(Py_None);
    });
}

PyObject* query_do(PyObject* self, PyObject*) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Query>(self)->borrow);
        if (!borrow.ok()) return {};
        return run_query(self);
    });
}

PyObject* query_repr(PyObject* self) noexcept {
    return py::object_entry([&]() -> py::Ref {
        return with_reply(self, [](py::Ref reply) -> py::Ref {
            if (!reply) return {};
            py::Ref text = py::Ref::steal(PyObject_CallMethod(reply.get(), "__repr__", nullptr));
            if (!text) return {};
            if (!PyUnicode_Check(text.get())) {
                const std::string message = "__repr__ returned non-string (type " + py::type_qualname(text.get()) + ")";
                PyErr_SetString(PyExc_TypeError, message.c_str());
                return {};
            }
            // A new plain str with the same text, whatever str subclass __repr__ returned.
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
            if (utf8 == nullptr) return {};
            return py::Ref::steal(PyUnicode_FromStringAndSize(utf8, size));
        });
    });
}

PyObject* query_iter(PyObject* self) noexcept {
    return py::object_entry([&]() -> py::Ref {
        return with_reply(self, [](py::Ref reply) -> py::Ref {
            if (!reply) return {};
            return py::Ref::steal(PyObject_GetIter(reply.get()));
        });
    });
}

int query_bool(PyObject* self) noexcept {
    return py::value_entry<int>([&]() -> int {
        return with_reply(self, [](py::Ref reply) -> int {
            if (!reply) return -1;
            return PyObject_IsTrue(reply.get());
        });
    });
}

Py_ssize_t query_length(PyObject* self) noexcept {
    return py::value_entry<Py_ssize_t>([&]() -> Py_ssize_t {
        return with_reply(self, [](py::Ref reply) -> Py_ssize_t {
            if (!reply) return -1;
            const Py_ssize_t length = PyObject_Length(reply.get());
            if (length < 0) {
                PyErr_Clear();  // a reply without a length counts as empty
                return 0;
            }
            return length;
        });
    });
}

py::Ref query_subscript_by_text(PyObject* self, std::string_view key) {
    py::Ref reply = run_query(self);
    if (!reply) return {};
    py::Ref plain_key = py::Ref::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    if (!plain_key) return {};
    return py::Ref::steal(PyObject_GetItem(reply.get(), plain_key.get()));
}

}  // namespace kelvane

/*
 * Creates the module's four exception types lazily, each in its own once-cell, and turns request
 * failures into them. The three specific types derive from KelvaneError, and their creators call
 * kelvane_error_type, so the base is made first. DeferredException keeps a getter function and the
 * message rather than a type object. It is therefore built without calling into Python, and it is
 * resolved to a type only when make or raise runs.
 */
#include "codec/exceptions.hpp"

#include "binding/fault.hpp"
#include "binding/once.hpp"
#include "binding/ref.hpp"

namespace kelvane {
namespace {

PyObject* create_exception_type(const char* dotted_name, PyObject* base) {
    // The dotted name splits at its last dot: "kelvane" becomes __module__ and the rest becomes
    // the class name.
    PyObject* type = PyErr_NewExceptionWithDoc(dotted_name, nullptr, base, nullptr);
    if (type == nullptr) internal_fault("Failed to initialize new exception type.");
    return type;
}

PyObject* create_kelvane_error_type() { return create_exception_type("kelvane.KelvaneError", PyExc_Exception); }
PyObject* create_connection_error_type() {
    return create_exception_type("kelvane.ConnectionError", kelvane_error_type());
}
PyObject* create_timeout_error_type() { return create_exception_type("kelvane.TimeoutError", kelvane_error_type()); }
PyObject* create_authentication_error_type() {
    return create_exception_type("kelvane.AuthenticationError", kelvane_error_type());
}

py::OnceCell kelvane_error_cell;
py::OnceCell connection_error_cell;
py::OnceCell timeout_error_cell;
py::OnceCell authentication_error_cell;

}  // namespace

PyObject* kelvane_error_type() { return kelvane_error_cell.get(create_kelvane_error_type); }
PyObject* connection_error_type() { return connection_error_cell.get(create_connection_error_type); }
PyObject* timeout_error_type() { return timeout_error_cell.get(create_timeout_error_type); }
PyObject* authentication_error_type() { return authentication_error_cell.get(create_authentication_error_type); }

PyObject* DeferredException::make() const {
    py::Ref message = py::Ref::steal(
        PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size())));
    if (!message) internal_fault("an exception message could not be converted to str");
    PyObject* exception = PyObject_CallFunctionObjArgs(type_(), message.get(), nullptr);
    if (exception == nullptr) internal_fault("an exception could not be constructed");
    return exception;
}

void DeferredException::raise() const {
    py::Ref exception = py::Ref::steal(make());
    // When the value is an instance of the type, PyErr_SetObject uses it as the exception value as
    // it is. It takes its own reference, so the Ref may drop its reference afterwards.
    PyErr_SetObject(type_(), exception.get());
}

DeferredException make_kelvane_error(std::string message) { return {kelvane_error_type, std::move(message)}; }
DeferredException make_connection_error(std::string message) { return {connection_error_type, std::move(message)}; }
DeferredException make_timeout_error(std::string message) { return {timeout_error_type, std::move(message)}; }
DeferredException make_authentication_error(std::string message) {
    return {authentication_error_type, std::move(message)};
}

DeferredException client_error_to_exception(ClientError error) {
    // Each of the four kinds maps to its own type. A value outside the enumeration leaves the
    // switch and reaches the fault below.
    switch (error.kind) {
    case ErrorKind::Connection: return make_connection_error(std::move(error.message));
    case ErrorKind::Timeout: return make_timeout_error(std::move(error.message));
    case ErrorKind::Authentication: return make_authentication_error(std::move(error.message));
    case ErrorKind::Other: return make_kelvane_error(std::move(error.message));
    }
    internal_fault("unknown error kind");
}

}  // namespace kelvane

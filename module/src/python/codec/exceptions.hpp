#pragma once
// The module's exception types, and the one place where a request failure becomes a Python exception.

#include "binding/compat.hpp"
#include "core/client_error.hpp"

#include <string>

namespace kelvane {

// The types, created once per process on first use (borrowed references that live until the process ends).
PyObject* kelvane_error_type();
PyObject* connection_error_type();
PyObject* timeout_error_type();
PyObject* authentication_error_type();

// An exception that is built and raised only when the caller hands it to the interpreter: Type(message).
class DeferredException {
public:
    using TypeGetter = PyObject* (*)();
    DeferredException(TypeGetter type, std::string message) : type_(type), message_(std::move(message)) {}

    // Sets the exception as the pending Python error; the thread must be attached.
    void raise() const;
    // The exception object itself (a new reference); the thread must be attached.
    PyObject* make() const;

private:
    TypeGetter type_;
    std::string message_;
};

DeferredException make_kelvane_error(std::string message);
DeferredException make_connection_error(std::string message);
DeferredException make_timeout_error(std::string message);
DeferredException make_authentication_error(std::string message);

// The exception type follows the error's kind; its single argument is the message alone.
DeferredException client_error_to_exception(ClientError error);

}  // namespace kelvane

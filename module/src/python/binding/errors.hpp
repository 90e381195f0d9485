#pragma once
// The binding layer's error messages.

#include "binding/compat.hpp"

#include <string>

namespace kelvane::py {

// The qualified name of an object's type, as Python shows it ('int', 'Foo.Bar').
std::string type_qualname(PyObject* object);

// Sets TypeError "'int' object is not an instance of 'str'" (or "'None' is not an instance of 'str'").
void set_not_instance_error(PyObject* object, const char* expected);

// The thread's pending exception, taken out of its error state to be put back later (on the same thread, with the
// interpreter held). Without restore() the exception is released.
class SavedError {
public:
    SavedError() noexcept = default;
    ~SavedError();
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;

    explicit operator bool() const noexcept { return value_ != nullptr; }
    void save() noexcept;
    void restore() noexcept;

private:
    PyObject* value_ = nullptr;
#if PY_VERSION_HEX < 0x030C0000
    PyObject* type_ = nullptr;
    PyObject* traceback_ = nullptr;
#endif
};

// Adds the note "while processing '<parameter>'" to the pending exception; a failure to add it is discarded.
void add_parameter_note(const char* parameter) noexcept;

}  // namespace kelvane::py

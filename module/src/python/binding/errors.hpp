#pragma once
// The binding layer's error messages.

#include <string>

#include "binding/compat.hpp"

namespace kelvane::py {

// The qualified name of an object's type, as Python shows it ('int', 'Foo.Bar').
std::string type_qualname(PyObject* object);

// Sets TypeError "'int' object is not an instance of 'str'" (or "'None' is not an instance of 'str'").
void set_not_instance_error(PyObject* object, const char* expected);

// Adds the note "while processing '<parameter>'" to the pending exception; a failure to add it is discarded.
void add_parameter_note(const char* parameter) noexcept;

}  // namespace kelvane::py

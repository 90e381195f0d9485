#pragma once
// The Python class KelvaneClient.

#include "binding/object.hpp"
#include "client/client.hpp"

namespace kelvane {

using ClientObject = py::Object<Client>;

// The class object, built on first use; null with the error set when it cannot be built.
PyTypeObject* client_type();

// Wraps a finished client into a new KelvaneClient (the value is released when allocation fails).
py::Ref new_client_object(Client client);

}  // namespace kelvane

#pragma once
// The module function init(host, port, socket_timeout, password): a new client.

#include "binding/compat.hpp"

namespace kelvane {

extern PyMethodDef init_method_def;

}  // namespace kelvane

#pragma once
// The module function init(host="localhost", port=7899, socket_timeout=10, password=None).

#include "binding/compat.hpp"

namespace kelvane {

extern PyMethodDef init_method_def;

}  // namespace kelvane

#pragma once
// The drain: on the event loop's thread, completes the futures of a loop's finished requests.

#include "binding/compat.hpp"

namespace kelvane {

// The function that the loop calls with a queue handle (loop_queue.hpp) to drain it: as the reader of the queue's
// wake-up descriptor, or as a callback scheduled by call_soon_threadsafe. Borrowed; null with the error set when it
// cannot be made.
PyObject* drain_completions_function();

}  // namespace kelvane

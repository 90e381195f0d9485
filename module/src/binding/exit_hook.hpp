#pragma once
// The module's hook on interpreter exit: once it has run, runtime workers no longer attach (see close_to_workers).

namespace kelvane::py {

// Registers the hook with the interpreter's exit functions, once per process; false with the Python error set.
bool register_exit_hook();

}  // namespace kelvane::py

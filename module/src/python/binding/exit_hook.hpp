#pragma once
// The module's hooks on interpreter exit. The first runs before the interpreter finalizes: from then on runtime
// workers no longer attach (see close_to_workers). The second runs once the interpreter is gone, before the process
// destroys its static objects.

namespace kelvane::py {

// Registers both hooks, once per process; false with the Python error set.
bool register_exit_hooks(void (*after_finalization)());

}  // namespace kelvane::py

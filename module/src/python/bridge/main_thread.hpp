#pragma once
// Which thread is the interpreter's main thread: the one where its signal handlers run, and so the one whose blocking
// waits come back to run them.

namespace kelvane {

// Whether the calling (attached) thread is the main thread. Asks the interpreter's own records without running Python
// code: code run here could run a pending signal handler, whose exception would then belong to no call. In a forked
// child the thread that forked is the main one, so the answer is renewed in every fork epoch.
bool on_main_thread();

// Loads the threading module, whose record of the main thread on_main_thread() reads where the interpreter offers
// none of its own (before 3.12); at the module's import, where running Python code is harmless. False with the error
// set.
bool load_main_thread_record();

}  // namespace kelvane

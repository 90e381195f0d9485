#pragma once
// The life of the main thread: single instance, settings, hardware id, tray thread, one sync, and the
// wait for the tray thread that ends the process.

#include <string>
#include <vector>

namespace sync_windows {

// `args` are the program's arguments as UTF-8, the program name first. Returns the exit code, 0.
int sync_main(const std::vector<std::string>& args);

}  // namespace sync_windows

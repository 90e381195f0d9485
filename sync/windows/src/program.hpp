#pragma once
// The life of the main thread once the command line is read: single instance, hardware id, tray thread,
// one sync, and the wait for the tray thread that ends the process.

#include "sync_core/command_line.hpp"

namespace sync_windows {

// `options` are the command line's (wide_arguments.hpp), their hardware id not yet read. Returns the exit
// code, 0.
int sync_main(sync_common::SyncOptions options);

}  // namespace sync_windows

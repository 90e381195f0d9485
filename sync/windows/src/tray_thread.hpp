#pragma once
// The user-interface thread: tray icon, log window, speed timer and the message loop. It owns the end
// of the process.

namespace sync_windows {

// Thread entry for _beginthreadex (the argument is unused). Never returns: when its message loop ends
// it removes the tray icon and ends the whole process with exit code 0.
unsigned __stdcall tray_thread(void* unused);

}  // namespace sync_windows

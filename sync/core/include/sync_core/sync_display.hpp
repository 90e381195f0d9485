#pragma once
// What the program that runs a sync shows of it. The core keeps the log lines and the progress counts
// (ui_state.hpp, progress_state.hpp) and tells the display whenever they changed; the Windows program
// repaints its log window then. The console program needs none: every line already went to standard
// output.

namespace sync_common {

class SyncDisplay {
public:
    virtual ~SyncDisplay() = default;
    // A log line was added or rewritten. Called on the logging thread (main or a download worker) after
    // the log's lock is released, so a repaint that reads the log never waits on the caller.
    virtual void log_changed() noexcept = 0;
    // A file's byte count on disk changed. Called on a download worker, with no lock held.
    virtual void progress_changed() noexcept = 0;
};

// Installs the display (nullptr: none). It must outlive every sync that runs while it is installed.
void set_sync_display(SyncDisplay* display) noexcept;

// The display installed, or nullptr.
SyncDisplay* sync_display() noexcept;

}  // namespace sync_common

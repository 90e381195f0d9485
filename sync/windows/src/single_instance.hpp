#pragma once
// One running copy per logon: a named mutex, and the way a second start hands over to the first.

#include "sync_core/windows_headers.hpp"

namespace sync_windows {

// Creates the single-instance mutex, owned by the calling thread, and holds it until destruction.
class InstanceMutex {
public:
    InstanceMutex();
    ~InstanceMutex();
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;

    // False when another process holds the mutex, or when it could not be created at all: either way
    // this start must not sync.
    [[nodiscard]] bool first_instance() const noexcept { return first_; }

private:
    HANDLE mutex_ = nullptr;
    bool first_ = false;
};

// Finds the first instance's log window by class and title and shows, restores and raises it.
// Returns whether a window was found.
bool raise_first_instance_window();

}  // namespace sync_windows

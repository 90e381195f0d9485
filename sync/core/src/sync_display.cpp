#include "sync_core/sync_display.hpp"

#include <atomic>

namespace sync_common {
namespace {

// Read by every log line and progress update on any thread, written once by the program at start.
std::atomic<SyncDisplay*> installed{nullptr};

}  // namespace

void set_sync_display(SyncDisplay* display) noexcept { installed.store(display, std::memory_order_release); }

SyncDisplay* sync_display() noexcept { return installed.load(std::memory_order_acquire); }

}  // namespace sync_common

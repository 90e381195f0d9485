#include "program.hpp"

#include "hardware_id.hpp"
#include "log_window_handle.hpp"
#include "single_instance.hpp"
#include "sync_core/command_line.hpp"
#include "sync_core/log_text.hpp"
#include "sync_core/sync_run.hpp"
#include "sync_core/ui_state.hpp"
#include "sync_core/windows_headers.hpp"
#include "tray_thread.hpp"

#include <process.h>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace sync_windows {
namespace {

// The tray thread gets this long to create the log window before the sync starts without it.
constexpr int kWindowWaitSteps = 30;
constexpr DWORD kWindowWaitStepMs = 100;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using ThreadHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

ThreadHandle start_tray_thread() {
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, tray_thread, nullptr, 0, nullptr);
    return ThreadHandle(reinterpret_cast<HANDLE>(handle));
}

void wait_for_log_window() {
    for (int step = 0; step < kWindowWaitSteps; ++step) {
        if (current_log_window() != nullptr) return;
        ::Sleep(kWindowWaitStepMs);
    }
}

}  // namespace

int sync_main(sync_common::SyncOptions options) {
    const InstanceMutex instance;
    if (!instance.first_instance()) {
        // A second start touches neither the folder nor the network.
        raise_first_instance_window();
        return 0;
    }

    options.config.hwid = read_hardware_id();
    // Before the tray thread exists, which reads it without a lock.
    sync_common::ui_state.id_text = sync_common::widen_bytes(options.config.hwid);

    static LogWindowDisplay display;
    sync_common::set_sync_display(&display);
    const ThreadHandle tray = start_tray_thread();
    wait_for_log_window();

    sync_common::connect_and_sync(options);

    // The tray thread ends the process when the user exits; returning from here happens only when it
    // could not be started.
    if (tray) ::WaitForSingleObject(tray.get(), INFINITE);
    return 0;
}

}  // namespace sync_windows

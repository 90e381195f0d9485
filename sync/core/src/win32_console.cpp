// Windows console of the platform layer: log lines on the wide-character stream, flushed each.

#include "sync_core/platform.hpp"
#include "sync_core/windows_headers.hpp"

#include <cstdio>
#include <string>

namespace sync_common::platform {

void write_console_line(std::wstring_view line) noexcept {
    try {
        std::wstring text(line);
        text.push_back(L'\n');
        (void)std::fputws(text.c_str(), stdout);
        (void)std::fflush(stdout);
    } catch (...) {
        // Out of memory for the copy: the line still reaches the log window.
    }
}

}  // namespace sync_common::platform

// POSIX console of the platform layer: log lines as UTF-8, one write each.

#include "sync_core/detail/utf8.hpp"
#include "sync_core/platform.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace sync_common::platform {

void write_console_line(std::wstring_view line) noexcept {
    try {
        std::string text;
        text.reserve(line.size() + 1);
        for (const wchar_t c : line) {
            // wchar_t holds whole code points here; one that is not a Unicode scalar value becomes U+FFFD.
            auto code_point = static_cast<std::uint32_t>(c);
            if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
            detail::append_utf8(text, code_point);
        }
        text.push_back('\n');
        // Straight to the descriptor: one write per line (whole for lines of this length), and no stream
        // lock for the download workers to queue on.
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Out of memory for the copy: the line still reaches the log window.
    }
}

}  // namespace sync_common::platform

/*
 * Turns the UTF-16 arguments Windows hands over into UTF-8 strings, one per argument and in the
 * same order, with a null argument read as an empty one.
 */
#include "command_line.hpp"

#include "sync_core/windows_headers.hpp"

#include <climits>

namespace sync_windows {

std::string wide_to_utf8(std::wstring_view text) {
    // WideCharToMultiByte takes an int length, so text longer than INT_MAX units gives an empty
    // string, as empty input and a failed sizing call do.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(wide_to_utf8(argv[i] != nullptr ? argv[i] : L""));
    return out;
}

}  // namespace sync_windows

#pragma once
// The machine's hardware id, sent with every request and shown in the log window.

#include <string>
#include <string_view>

namespace sync_windows {

inline constexpr std::string_view kHardwareIdFallback = "default_win";
inline constexpr std::string_view kHardwareIdError = "default_win_err";

// The registry value MachineGuid of HKLM\SOFTWARE\Microsoft\Cryptography (64-bit view first), without
// trailing NULs and white space; kHardwareIdFallback when it cannot be read, kHardwareIdError when
// reading it threw. Never fails.
std::string read_hardware_id();

// Drops trailing NUL bytes and C-locale white space (space, \t, \n, \v, \f, \r) from registry text.
std::string trim_registry_text(std::string text);

}  // namespace sync_windows

#pragma once
// The command line as Windows hands it over (UTF-16) turned into the UTF-8 byte strings the options
// are read from, so a --target outside the ANSI code page survives.

#include <string>
#include <string_view>
#include <vector>

namespace sync_windows {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view text);

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);

}  // namespace sync_windows

#pragma once
// How text from outside (paths from the server, names on disk) appears in a log line.

#include <cstddef>
#include <string>
#include <string_view>

namespace sync_common {

// Longest name shown whole, in characters; a longer one is cut and ends in "…".
inline constexpr std::size_t kMaxShownCharacters = 200;

// `utf8` decoded for display: each byte that is not part of valid UTF-8 becomes U+FFFD, a control
// character (C0, DEL, C1) is written as its escape ("\x1B") so that it can neither end the line nor
// steer the console, and so are the bidirectional controls and the line and paragraph separators
// ("\u202E", "\u2028"), which would reorder or break the shown line; text past `max_characters` is
// replaced by "…".
std::wstring shown_text(std::string_view utf8, std::size_t max_characters = kMaxShownCharacters);

}  // namespace sync_common

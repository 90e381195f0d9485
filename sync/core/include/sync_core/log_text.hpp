#pragma once
// How byte strings appear as the wide text of the log window: text from outside (paths from the server,
// names on disk) through shown_text, and the program's own short texts through widen_bytes.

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

// One wide character per byte, of the same value (no UTF-8 decoding), for texts that are ASCII in practice:
// the hardware id of the window's id line, and in "error: " lines the settings' problem and the message
// of what stopped a run.
std::wstring widen_bytes(std::string_view bytes);

}  // namespace sync_common

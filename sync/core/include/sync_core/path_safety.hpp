#pragma once
// The rule a relative path must pass before it is joined to the target folder.

#include "sync_core/platform.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace sync_common {

// Refuses the empty path, a leading '/' or '\', any '\', NUL or ':', and empty, "." or ".." parts
// (one trailing '/' is allowed). Under the Windows rules it also refuses what Windows would not keep
// as a plain name: device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT followed by a digit
// 0-9 or a superscript 1, 2 or 3, any case, with or without an extension), a part ending in '.' or ' ', and < > " | ? *
// and control bytes. Works on the bytes.
bool is_safe_relative_path(std::string_view path, platform::PathRules rules);

// The same under the rules of the platform the program runs on.
bool is_safe_relative_path(std::string_view path);

// File systems store at most this many units in one name: UTF-16 units on Windows, bytes elsewhere.
// Windows takes at most kMaxPathUnits UTF-16 units in a whole path.
inline constexpr std::size_t kMaxNameUnits = 255;
inline constexpr std::size_t kMaxPathUnits = 32767;

// The rule for a path the server lists: is_safe_relative_path under `rules`, and also no control
// character (U+0000-U+001F, U+007F-U+009F), none of the names the program writes itself (a last part
// ending in ".part", or ".sync_manifest.json" at the top; under NameCase::insensitive compared ignoring
// case), and lengths the download can write: no name longer than kMaxNameUnits, the last one short
// enough that its partial file's name (the name and ".part") fits too, and the partial file's whole path
// within kMaxPathUnits UTF-16 units. Names are counted in UTF-16 units under the Windows rules and in
// bytes under the others.
bool is_safe_manifest_path(std::string_view path, platform::PathRules rules, platform::NameCase names);

// The same under the rules and the letter case of the platform the program runs on.
bool is_safe_manifest_path(std::string_view path);

// Whether `path` below a target folder named in `target_length` bytes (units on Windows), its partial
// file's name included, stays within `max_path` (0: no bound). A file past it could still be written
// through the folders held open one by one, but no later scan could read it, and every run after would
// end with the target unreadable.
bool fits_below_target(std::size_t target_length, std::string_view path, std::size_t max_path);

}  // namespace sync_common

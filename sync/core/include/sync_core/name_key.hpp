#pragma once
// Paths as the file system tells names apart: two paths name one file exactly when their keys are equal.
// Where the file system ignores letter case, the program tells whether two names are one name by this key
// (the server's paths among themselves, local paths against listed ones, the program's own names: see
// owned_names.hpp). Bytes are compared only to find a name's own spelling (the local record of exactly a
// listed path), and the Windows platform layer checks what it opened by the system's own comparison.

#include "sync_core/platform.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace sync_common {

// The key of a '/'-separated UTF-8 path. Where names differ by case, the path itself. Where the file system
// ignores case, the path as Windows compares names: each UTF-16 unit upper-cased on its own by the system's
// table, one character to one ("ß" stays "ß", "ς" stays "ς", "σ" becomes "Σ"), nothing normalised, and a
// character beyond the basic plane, a surrogate pair in UTF-16, kept as it is ("𐐨" stays "𐐨", another name
// than "𐐀"). Bytes that are not valid UTF-8 are kept as they are.
std::string name_key(std::string_view path, platform::NameCase names);

// Appends the key of `path` to `out`, for keys kept one after another in one text.
void append_name_key(std::string& out, std::string_view path, platform::NameCase names);

// The key's length in bytes, so that room for many keys can be taken at once.
std::size_t name_key_size(std::string_view path, platform::NameCase names);

}  // namespace sync_common

#pragma once
// The rules of the request text that need no interpreter: key patterns, path items, white space, and the assembly of
// the "&"-joined parts. The caller supplies the lower-cased command and the texts of the usable keys.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane {

struct KeyPattern {
    std::string kind;  // "all", "hz", "qz", "bh", "fwz", "fwd" or "key"
    std::string operand;
};

KeyPattern parse_key_pattern(std::string_view key);

// True for the commands whose last key is the value to store ("set", "setl", "setr", "update").
bool is_set_like_command(std::string_view lower_command) noexcept;

// Lower-cases ASCII letters; true when the text was all ASCII (other text needs the full Unicode mapping).
bool ascii_lower(std::string_view text, std::string& out);

struct RequestFields {
    std::string_view lower_command;
    std::string_view table;
    std::size_t key_count = 0;
    // Text of keys[0] and keys[1] when that key is a usable string; absent for any other key or beyond key_count.
    std::array<std::optional<std::string_view>, 2> key_texts;
    std::span<const std::string> path;
};

// Builds the request text. When `ampersand_part` is given it receives the name of the first rendered table, key or
// path element that holds "&" (such a part would let its text add or replace request fields), else stays empty.
std::string render_request_text(const RequestFields& fields, std::string* ampersand_part = nullptr);

}  // namespace kelvane

/*
 * Builds the "&"-joined request text from a command, a table, up to two keys and a path. For
 * commands that are not set-like, each key is turned into a kind and an operand by
 * parse_key_pattern: wildcards marked with "*", and two-part keys split at ">" or "<". Set-like
 * commands send their keys as plain "key:" parts. Path items become "/"-joined elements after
 * "&ap=", except bracketed range items, which only choose the "&num=" value. note_ampersand
 * records the first part that holds "&".
 */
#include "core/request_rules.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace kelvane {

namespace {

// The list is matched exactly, so callers must pass the command already lower-cased.
constexpr std::string_view set_like_commands[] = {"set", "setl", "setr", "update"};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// An optional "-" followed by ASCII digits only; "-" alone passes, the empty text does not.
bool is_number_text(std::string_view text) noexcept {
    // The empty check runs before "-" is stripped; all_of over the remaining nothing is true,
    // which is why "-" alone passes.
    if (text.empty()) return false;
    if (text.front() == '-') text.remove_prefix(1);
    return std::all_of(text.begin(), text.end(), is_digit);
}

bool is_range_item(std::string_view item) noexcept {
    // Only the shape is checked here; a second colon or parts that are not numbers are caught by
    // apply_range_item, which then leaves the number as it was.
    return item.size() >= 2 && item.front() == '[' && item.back() == ']' && item.find(':') != std::string_view::npos;
}

// Replaces non-overlapping hits from left to right; `from` must not be empty, or it is found again
// at the same place without end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// A range item sets the number from its stop, else from its start; anything else leaves it as it was.
void apply_range_item(std::string_view item, std::optional<std::string_view>& number) {
    // For example, "[ 2 : 5 ]" sets "5", "[3:]" falls back to "3", and "[a:b]" sets nothing. A
    // later range item overrides an earlier one.
    const std::string_view inner = trim_white_space(item.substr(1, item.size() - 2));
    const std::size_t colon = inner.find(':');
    if (colon == std::string_view::npos || inner.find(':', colon + 1) != std::string_view::npos) return;
    const std::string_view end = trim_white_space(inner.substr(colon + 1));
    if (is_number_text(end)) {
        number = end;
        return;
    }
    const std::string_view start = trim_white_space(inner.substr(0, colon));
    if (is_number_text(start)) number = start;
}

std::string path_element(std::string_view item) {
    if (item.empty()) return "get.";
    // Every "get," in the item is replaced, not just the leading one: "get,x,get,y" becomes
    // "get.x,get.y".
    if (item.starts_with("get,")) return replace_all(item, "get,", "get.");
    if (item.starts_with("set,")) return replace_all(item, "set,", "set.");
    if (item == "[]") return "all";
    if (item == "len" || item == "keys" || item == "vals") return std::string(item);
    // Only plain digits index: "3" gives "idx.3", while "-1" gives "get.-1".
    if (std::all_of(item.begin(), item.end(), is_digit)) return "idx." + std::string(item);
    return "get." + std::string(item);
}

// Splits at every `mark`; a pattern when there are exactly two pieces, both non-empty after trimming.
bool split_pair(std::string_view key, char mark, std::string& operand) {
    // Callers only call this when `mark` is present. For example, "a > b" gives "a,b", while
    // "a>b>c" and "a>" are not patterns.
    const std::size_t at = key.find(mark);
    if (key.find(mark, at + 1) != std::string_view::npos) return false;
    const std::string_view first = trim_white_space(key.substr(0, at));
    const std::string_view second = trim_white_space(key.substr(at + 1));
    if (first.empty() || second.empty()) return false;
    operand.assign(first).append(",").append(second);
    return true;
}

void note_ampersand(std::string_view text, std::string_view part, std::string* ampersand_part) {
    // Assigned only while still empty, so only the first part holding "&" is recorded.
    if (ampersand_part != nullptr && ampersand_part->empty() && text.find('&') != std::string_view::npos) {
        ampersand_part->assign(part);
    }
}

}  // namespace

KeyPattern parse_key_pattern(std::string_view key) {
    // For example, "*ab*" gives bh "ab", "*a" gives hz "a", and "a*" gives qz "a". "**" is too
    // short for bh and gives hz "*". "a*b" loses every "*" and gives bh "ab".
    if (key.find('*') != std::string_view::npos) {
        if (key == "*") return {"all", ""};
        const bool starts = key.front() == '*';
        const bool ends = key.back() == '*';
        if (starts && ends && key.size() >= 3) return {"bh", std::string(key.substr(1, key.size() - 2))};
        if (starts) return {"hz", std::string(key.substr(1))};
        if (ends) return {"qz", std::string(key.substr(0, key.size() - 1))};
        std::string operand(key);
        std::erase(operand, '*');
        return {"bh", std::move(operand)};
    }
    // ">" is tried first, so "a>b<c" gives fwz with operand "a,b<c".
    for (const auto& [mark, kind] : {std::pair{'>', "fwz"}, std::pair{'<', "fwd"}}) {
        if (key.find(mark) == std::string_view::npos) continue;
        KeyPattern pattern;
        if (split_pair(key, mark, pattern.operand)) {
            pattern.kind = kind;
            return pattern;
        }
        return {"key", std::string(key)};  // a failed ">" split never looks at "<"
    }
    return {"key", std::string(key)};
}

bool is_set_like_command(std::string_view lower_command) noexcept {
    return std::find(std::begin(set_like_commands), std::end(set_like_commands), lower_command) !=
           std::end(set_like_commands);
}

// On the first non-ASCII byte this returns false and leaves `out` only partly written, so the
// caller must redo the text with the full mapping.
bool ascii_lower(std::string_view text, std::string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return true;
}

std::string render_request_text(const RequestFields& fields, std::string* ampersand_part) {
    std::string text;
    text.reserve(16 + fields.lower_command.size() + fields.table.size());
    text.append("cmd=").append(fields.lower_command).append("&t=").append(fields.table);
    note_ampersand(fields.table, "table", ampersand_part);

    const bool set_like = is_set_like_command(fields.lower_command);
    // The loop covers k1 and k2. A set-like command with key_count 2 sends only k1 and needs three
    // keys for k2; any other command with key_count 1 sends only k1.
    for (std::size_t i = 0; i < 2; ++i) {
        // A set-like operation keeps its last key as the value: its key parts need one key more.
        const bool present = set_like ? fields.key_count >= i + 2 : fields.key_count >= i + 1;
        if (!present || !fields.key_texts[i]) continue;
        const std::string_view key = *fields.key_texts[i];
        text.append(i == 0 ? "&k1=" : "&k2=");
        if (set_like) {
            text.append("key:").append(key);
        } else {
            const KeyPattern pattern = parse_key_pattern(key);
            text.append(pattern.kind).append(":").append(pattern.operand);
        }
        note_ampersand(key, i == 0 ? "first key" : "second key", ampersand_part);
    }

    std::optional<std::string_view> number;
    bool first_element = true;
    for (std::size_t i = 0; i < fields.path.size(); ++i) {
        const std::string_view item = fields.path[i];
        if (is_range_item(item)) {
            apply_range_item(item, number);
            continue;
        }
        const std::string element = path_element(item);
        // If every item is a range item, no "&ap=" part is written at all.
        text.append(first_element ? "&ap=" : "/").append(element);
        first_element = false;
        // The number counts range items too, so it names the item's place in the original path.
        note_ampersand(element, "path item " + std::to_string(i + 1), ampersand_part);
    }
    if (number) text.append("&num=").append(*number);
    return text;
}

}  // namespace kelvane

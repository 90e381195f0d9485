#include "sync_core/manifest_reader.hpp"

#include "sync_core/detail/utf8.hpp"

#include <charconv>

namespace sync_common {
namespace {

constexpr std::string_view kFilesKey = "\"files\"";
// The shortest valid file object: {"path":"x""sha256":"y"} (commas between members are optional).
constexpr std::size_t kMinObjectBytes = 24;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes that end a scalar value that is being skipped.
bool ends_scalar(char c) { return c == ',' || c == '}' || c == ']' || c == '\r' || c == '\n' || c == '\t' || c == ' '; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ManifestReader::skip_json_whitespace() noexcept {
    while (pos < text.size() && is_whitespace(text[pos])) ++pos;
}

bool ManifestReader::read_manifest_files(FileList& files) {
    files = FileList(text);
    const std::size_t key = text.find(kFilesKey);
    if (key == std::string_view::npos) return false;
    const std::size_t open = text.find('[', key);
    if (open == std::string_view::npos) return false;
    pos = open + 1;
    skip_json_whitespace();
    if (at_end()) return false;
    if (text[pos] == ']') return true;
    // Room for as many records as the rest of the text could hold: untouched capacity is address space
    // only, and the list then never moves (nor holds two copies of itself) while it grows.
    files.reserve((text.size() - pos) / kMinObjectBytes + 1);
    for (;;) {
        FileList::Record record;
        if (!read_file_entry(files, record)) return false;
        files.push_back(record);
        skip_json_whitespace();
        if (!at_end() && text[pos] == ',') {
            ++pos;
            skip_json_whitespace();
        }
        if (at_end()) return false;
        if (text[pos] == ']') return true;
    }
}

bool ManifestReader::read_manifest_files(std::vector<FileEntry>& files) {
    FileList list;
    const bool accepted = read_manifest_files(list);
    files.reserve(files.size() + list.size());
    for (const FileEntryView entry : list) files.push_back(entry.to_entry());
    return accepted;
}

bool ManifestReader::read_key(std::string_view& key, std::string& scratch) {
    skip_json_whitespace();
    if (at_end() || text[pos] != '"') return false;
    const std::size_t start = pos + 1;
    const std::size_t stop = text.find_first_of("\"\\", start);
    if (stop != std::string_view::npos && text[stop] == '"') {
        key = text.substr(start, stop - start);
        pos = stop + 1;
        return true;
    }
    if (!read_json_string(scratch)) return false;
    key = scratch;
    return true;
}

bool ManifestReader::read_text(FileList& files, FileList::Text& out) {
    skip_json_whitespace();
    if (at_end() || text[pos] != '"') return false;
    const std::size_t start = pos + 1;
    const std::size_t stop = text.find_first_of("\"\\", start);
    if (stop != std::string_view::npos && text[stop] == '"' && FileList::can_slice(stop)) {
        out = FileList::slice(start, stop - start);
        pos = stop + 1;
        return true;
    }
    std::string decoded;
    return read_json_string(decoded) && files.store(decoded, out);
}

bool ManifestReader::read_file_entry(FileList& files, FileList::Record& record) {
    skip_json_whitespace();
    if (at_end() || text[pos] != '{') return false;
    ++pos;
    skip_json_whitespace();
    if (at_end()) return false;
    std::string scratch;
    std::string_view key;
    for (;;) {
        if (text[pos] == '}') {
            ++pos;
            return record.path.length != 0 && record.sha256.length != 0;
        }
        if (!read_key(key, scratch)) return false;
        skip_json_whitespace();
        if (at_end() || text[pos] != ':') return false;
        ++pos;

        bool ok;
        if (key == "path") {
            ok = read_text(files, record.path);
        } else if (key == "fast_hash") {
            ok = read_text(files, record.fast_hash);
        } else if (key == "sha256") {
            ok = read_text(files, record.sha256);
        } else if (key == "size") {
            ok = read_size(record.size);
        } else {
            ok = skip_json_value();
        }
        if (!ok) return false;

        skip_json_whitespace();
        if (!at_end() && text[pos] == ',') {
            ++pos;
            skip_json_whitespace();
        }
        if (at_end()) return false;
    }
}

bool ManifestReader::read_size(std::uint64_t& size) {
    skip_json_whitespace();
    if (at_end()) return false;
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start) return false;
    // Leading zeros are allowed; a number of 2^64 or more rejects the object.
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, value);
    if (ec != std::errc{} || end != text.data() + pos) return false;
    size = value;
    return true;
}

bool ManifestReader::read_hex4(std::uint32_t& value) {
    if (text.size() - pos < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text[pos++];
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    return true;
}

// Called with `pos` just after "\u". Non-ASCII names are often escaped by the server's JSON writer:
// they must come out as the same UTF-8 bytes the file system will hold.
bool ManifestReader::read_unicode_escape(std::string& out) {
    std::uint32_t unit;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate with no high one before it
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        std::uint32_t low;
        if (text.size() - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u') return false;
        pos += 2;
        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    detail::append_utf8(out, unit);
    return true;
}

bool ManifestReader::read_json_string(std::string& out) {
    skip_json_whitespace();
    if (at_end() || text[pos] != '"') return false;
    ++pos;
    out.clear();
    for (;;) {
        // Copy the run of plain bytes up to the next quote or backslash at once: a manifest of many
        // files is mostly such runs.
        std::size_t stop = pos;
        while (stop < text.size() && text[stop] != '"' && text[stop] != '\\') ++stop;
        out.append(text.data() + pos, stop - pos);
        pos = stop;
        if (at_end()) return false;
        if (text[pos++] == '"') return true;
        if (at_end()) return false;
        const char escape = text[pos++];
        switch (escape) {
        case '"':
        case '\\':
        case '/': out.push_back(escape); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
            if (!read_unicode_escape(out)) return false;
            break;
        default: return false;
        }
    }
}

bool ManifestReader::skip_nested(char open, char close) {
    // Only the one pair of brackets is counted; strings are read whole so that brackets and escaped
    // quotes inside them do not count.
    int depth = 0;
    std::string scratch;
    while (!at_end()) {
        const char c = text[pos];
        if (c == '"') {
            if (!read_json_string(scratch)) return false;
            continue;
        }
        if (c == open)
            ++depth;
        else if (c == close)
            --depth;
        ++pos;
        if (depth == 0) return true;
    }
    return false;
}

bool ManifestReader::skip_json_value() {
    skip_json_whitespace();
    if (at_end()) return false;
    const char c = text[pos];
    if (c == '"') {
        std::string scratch;
        return read_json_string(scratch);
    }
    if (c == '{') return skip_nested('{', '}');
    if (c == '[') return skip_nested('[', ']');
    while (pos < text.size() && !ends_scalar(text[pos])) ++pos;
    return true;
}

}  // namespace sync_common

/*
 * Turns the program's arguments into a SyncConfig. Options are found as "--name value" or
 * "--name=value", counts and ports are parsed within their ranges, and the URL is split into host,
 * port and base path. read_sync_options gathers them all and, when the result cannot be used,
 * names the first reason in options.problem; the fields still hold whatever could be read.
 */
#include "sync_core/command_line.hpp"

#include "sync_core/platform.hpp"

#include <algorithm>
#include <limits>

namespace sync_common {
namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Names the options that are absent with no default to fall back on: "--url", "--url and --secret".
void note_missing(std::string& missing, std::string_view option) {
    if (!missing.empty()) missing.append(" and ");
    missing.append(option);
}

}  // namespace

// The first matching argument wins, in either form, and argv[0] is skipped. With "--url", an
// argument such as "--urlx=1" does not match, because the character right after the name must be
// '='.
std::optional<std::string> find_option(int argc, const char* const* argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == name) {
            if (i + 1 < argc) return std::string(argv[i + 1]);
            continue;  // the exact name as the last argument has no value
        }
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
            return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

std::string get_option(int argc, const char* const* argv, std::string_view name, std::string_view default_text) {
    return find_option(argc, argv, name).value_or(std::string(default_text));
}

// Reads like strtol: leading C whitespace, an optional sign, then digits up to the first
// non-digit, so "  42abc" gives 42. No digit after the optional sign gives nothing.
std::optional<std::int32_t> parse_int32_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Accumulate the magnitude in 64 bits and stop as soon as it cannot fit any more.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) return std::nullopt;
    }
    // The negative side reaches one further than the positive: "-2147483648" gives the minimum,
    // while "2147483648" is rejected below.
    if (negative) return static_cast<std::int32_t>(-magnitude);
    if (magnitude == kLimit) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

// Unlike parse_int32_prefix, the whole text must be digits: "80x" or "+80" gives kNoPort, and an
// empty text gives the default port.
std::int32_t parse_port(std::string_view text) {
    if (text.empty()) return kDefaultPort;
    std::int32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return kNoPort;
        port = port * 10 + (c - '0');
        if (port > 65535) return kNoPort;  // before it could overflow
    }
    return port;
}

// Absent or unreadable text takes the default, and any value below 1 becomes 1: "0" gives 1, "8
// threads" gives 8, "abc" gives default_value.
std::int32_t read_count_option(std::string_view text, std::int32_t default_value) {
    const std::int32_t value = parse_int32_prefix(text).value_or(default_value);
    return value < 1 ? 1 : value;
}

bool parse_url(std::string_view url, HttpEndpoint& endpoint) {
    constexpr std::string_view kScheme = "http://";
    if (!url.starts_with(kScheme)) return false;
    const std::string_view rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view host_and_port = rest.substr(0, slash);
    const std::string_view base_path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    std::string_view host = host_and_port;
    std::int32_t port = kDefaultPort;
    if (const std::size_t colon = host_and_port.rfind(':'); colon != std::string_view::npos) {
        host = host_and_port.substr(0, colon);
        port = parse_port(host_and_port.substr(colon + 1));
    }
    // Host and path go into the request's lines as they stand: a line break, a space or another control
    // would split them (and let a URL add lines of its own).
    const auto unsafe = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '\x7f'; };
    if (host.empty() || std::ranges::any_of(host, unsafe) || std::ranges::any_of(base_path, unsafe)) return false;
    endpoint.host = std::string(host);
    endpoint.port = port;
    endpoint.base_path = std::string(base_path);
    return true;
}

SyncOptions read_sync_options(int argc, const char* const* argv, const OptionDefaults& defaults) {
    SyncOptions options;
    SyncConfig& c = options.config;
    std::string missing;

    const std::optional<std::string> url = find_option(argc, argv, kOptionUrl);
    // The URL and the secret are both checked before anything is reported, so a single message
    // names every missing option.
    if (!url && defaults.url.empty()) note_missing(missing, kOptionUrl);
    c.url = url.value_or(std::string(defaults.url));

    const std::string target = get_option(argc, argv, kOptionTarget, kDefaultTarget);
    const std::optional<std::filesystem::path> target_path = platform::utf8_to_path(target);
    if (target_path) c.target = *target_path;

    c.threads = read_count_option(get_option(argc, argv, kOptionThreads, ""), kDefaultThreads);
    c.retries = read_count_option(get_option(argc, argv, kOptionRetries, ""), kDefaultRetries);

    const std::optional<std::string> secret = find_option(argc, argv, kOptionSecret);
    if (!secret && defaults.secret.empty()) note_missing(missing, kOptionSecret);
    c.secret = secret.value_or(std::string(defaults.secret));

    // A missing option takes precedence over a bad target, so only one problem is reported.
    if (!missing.empty())
        options.problem = "missing " + missing + " (this build has no default)";
    else if (!target_path || c.target.empty())
        options.problem = "--target is empty or not valid UTF-8";
    return options;
}

}  // namespace sync_common

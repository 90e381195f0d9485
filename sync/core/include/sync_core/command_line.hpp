#pragma once
// The program's options: finding them among the arguments, their number conversions, the server
// address, and the settings of a run made from them. Arguments are UTF-8 byte strings; the Windows
// program converts its wide argument vector before calling these.

#include "sync_core/build_settings.hpp"
#include "sync_core/http_types.hpp"
#include "sync_core/sync_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sync_common {

inline constexpr std::string_view kOptionUrl = "--url";
inline constexpr std::string_view kOptionTarget = "--target";
inline constexpr std::string_view kOptionThreads = "--threads";
inline constexpr std::string_view kOptionRetries = "--retries";
inline constexpr std::string_view kOptionSecret = "--secret";

inline constexpr std::string_view kDefaultTarget = "data";
inline constexpr std::int32_t kDefaultPort = 80;

// The first argument (after the program's name) that equals `name` and has one after it gives that next
// argument, whatever it holds; one that begins with `name` and "=" gives the rest. Nothing when none
// matches. Arguments are never consumed.
std::optional<std::string> find_option(int argc, const char* const* argv, std::string_view name);

// find_option, or `default_text` when no argument matches.
std::string get_option(int argc, const char* const* argv, std::string_view name, std::string_view default_text);

// The base-10 number at the start of `text`: optional white space, an optional '+' or '-', digits; what
// follows the digits is ignored ("8x" reads as 8). Nothing when there are no digits or the number does
// not fit a signed 32-bit integer.
std::optional<std::int32_t> parse_int32_prefix(std::string_view text);

// The --threads and --retries conversion: the number, raised to at least 1; `default_value` when `text`
// holds none that fits (an absent option reads as empty text).
std::int32_t read_count_option(std::string_view text, std::int32_t default_value);

// A port that names no TCP port: no connection is tried to it.
inline constexpr std::int32_t kNoPort = 0;

// The port text after the host's last ':': 80 when it is empty (as in URLs), the number when it is
// decimal digits only, from 1 to 65535, and kNoPort for anything else (a sign, a space, a letter
// after the digits, a number past TCP's range), so that a mistyped port reaches no server at all.
std::int32_t parse_port(std::string_view text);

// Reads "http://" host [":" port] [base path]. The port comes from parse_port (80 without a ':');
// the base path runs from the first '/' after "http://" to the end. False, leaving `endpoint`
// unchanged, when the text does not begin with "http://", names no host, or holds a space or a control
// character (it would break the request's lines).
bool parse_url(std::string_view url, HttpEndpoint& endpoint);

// What a build falls back on when --url or --secret is absent; empty when it has none.
struct OptionDefaults {
    std::string_view url = build_settings::default_url;
    std::string_view secret = build_settings::default_secret;
};

struct SyncOptions {
    SyncConfig config;    // hwid is left empty: the program reads it apart from the options
    std::string problem;  // empty when the settings can be used; otherwise what is wrong, for the log
};

// Reads the five options in order (--url, --target, --threads, --retries, --secret). An option that
// is absent while the build has no default for it is reported in `problem`, and so is a --target that
// is empty or not valid UTF-8 (it would name no folder).
SyncOptions read_sync_options(int argc, const char* const* argv, const OptionDefaults& defaults = {});

}  // namespace sync_common

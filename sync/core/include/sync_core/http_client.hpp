#pragma once
// Plain HTTP/1.1 over one TCP connection per request: connect, send a GET, read the head, read the
// body until the server closes.

#include "sync_core/http_types.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/sync_config.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace sync_common {

using platform::Socket;

// A server that stops answering fails the request (status 0) instead of holding a worker for ever.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kIoTimeout = std::chrono::seconds(60);
// Asked of every socket so that large downloads stream quickly.
inline constexpr int kReceiveBufferBytes = 1 << 20;
// Largest piece moved by one send or receive call.
inline constexpr std::size_t kHttpChunk = 32768;
// A head still without its blank line after this many bytes is refused.
inline constexpr std::size_t kMaxHeadBytes = 65535;
// Reserved for a response body before it is read (address space only until bytes arrive).
inline constexpr std::size_t kBodyReserveBytes = std::size_t{16} << 20;

struct HttpTimeouts {
    std::chrono::milliseconds connect = kConnectTimeout;
    std::chrono::milliseconds io = kIoTimeout;  // longest silence on one send or receive
};

// A connected socket to the endpoint's host at `port`, or an invalid one. Blocking, with the time-outs set.
Socket http_connect(const HttpEndpoint& endpoint, std::int32_t port, const HttpTimeouts& timeouts = {});

// Sends all of `bytes` in pieces of at most kHttpChunk. False when a send fails or times out.
bool send_all(Socket& socket, std::string_view bytes);

// Receives until the head's blank line: `head` gets the head including it, `rest` what came after.
// False when the connection closes, fails or times out first, or the head grows too long.
bool read_http_head(Socket& socket, std::string& head, std::string& rest);

// The signed GET of endpoint.base_path + path; status 0 when no response arrived or it timed out.
HttpResponse http_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config,
                      const HttpTimeouts& timeouts = {});

// The request text of that GET (no I/O), for callers and tests that need the exact bytes.
std::string build_signed_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config);

}  // namespace sync_common

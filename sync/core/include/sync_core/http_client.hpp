#pragma once
// Plain HTTP/1.1 over one TCP connection per request: connect, send a GET, read the head, read the
// body until the server closes. One exchange serves the manifest and every file, so that every limit
// on a server's answer lives here.

#include "sync_core/http_types.hpp"
#include "sync_core/sync_config.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sync_common {

// A server that stops answering fails the request (status 0) instead of holding a worker for ever.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kIoTimeout = std::chrono::seconds(60);
// A server that keeps trickling is as stuck as a silent one: fewer than this many bytes received in
// any such window fails the request like a time-out (1 KiB a minute, far below any working link).
inline constexpr std::uint64_t kFloorBytes = 1024;
inline constexpr std::chrono::milliseconds kFloorWindow = std::chrono::seconds(60);
// Asked of every socket so that large downloads stream quickly.
inline constexpr int kReceiveBufferBytes = 1 << 20;
// Largest piece moved by one send or receive call.
inline constexpr std::size_t kHttpChunk = 32768;
// A head still without its blank line after this many bytes is refused.
inline constexpr std::size_t kMaxHeadBytes = 65535;
// A manifest body longer than this is refused: room for well over a million entries, and the reading
// stays a small multiple of it in memory whatever a server sends.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{256} << 20;
// Reserved for a response body kept in memory before it is read (address space only until bytes arrive).
inline constexpr std::size_t kBodyReserveBytes = std::size_t{16} << 20;

struct HttpTimeouts {
    std::chrono::milliseconds connect = kConnectTimeout;
    std::chrono::milliseconds io = kIoTimeout;  // longest silence on one send or receive
    std::uint64_t floor_bytes = kFloorBytes;    // least received in every floor_window once the request is sent
    std::chrono::milliseconds floor_window = kFloorWindow;
};

// Where an exchange puts the answer as it arrives.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The head has arrived with this status; false ends the exchange without reading the body.
    virtual bool on_status(std::int32_t status) = 0;
    // The next piece of the body; false ends the exchange.
    virtual bool on_body(const char* data, std::size_t size) = 0;
};

enum class ExchangeEnd {
    no_response,  // no connection, the request could not be sent, or no valid head arrived
    stopped,      // the sink ended it
    stalled,      // the server fell silent, or sent less than the floor rate, after the head
    closed,       // the body ended: the server closed the connection (or broke it)
};

// Connects, sends `request` and hands the status and then the body to `sink`.
ExchangeEnd http_exchange(const HttpEndpoint& endpoint, std::string_view request, ResponseSink& sink,
                          const HttpTimeouts& timeouts = {});

// The signed GET of endpoint.base_path + path with the body in memory; status 0 when no response
// arrived, it stalled, or its body grew past `max_body` (then `too_large` is set).
HttpResponse http_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config,
                      const HttpTimeouts& timeouts = {}, std::size_t max_body = SIZE_MAX);

// The text of a signed GET of endpoint.base_path + target (no I/O): the request line, Host, the
// hardware id and signature headers, `extra_headers` (whole lines) and "Connection: close".
std::string build_request(const HttpEndpoint& endpoint, std::string_view target, const SyncConfig& config,
                          std::string_view extra_headers = {});

// The request text of http_get: `path` with the hardware id and the signature also as query keys.
std::string build_signed_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config);

}  // namespace sync_common

#include "sync_core/http_client.hpp"

#include "sync_core/http_head.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/request_signature.hpp"

#include <algorithm>
#include <memory>

namespace sync_common {
namespace {

using platform::Socket;

// Receives for one exchange. Besides the socket's own silence limit, the server must keep up a floor
// rate: fewer than floor_bytes in a window of floor_window ends the exchange like a time-out, so that a
// server trickling a byte now and then cannot hold a worker (or the manifest) for ever.
//
// Only more bytes can be a stall, never the end: a body ends when the server closes, and the bytes that
// arrive late in a slow window may be its last. So the bytes of the receive that finds the window too
// slow are still handed on, and the verdict falls on the receive after it: a close (or a broken
// connection) there ends the body as usual, while any further byte is the stall.
class Receiver {
public:
    Receiver(Socket& socket, const HttpTimeouts& timeouts)
        : socket_(socket),
          floor_bytes_(timeouts.floor_bytes),
          window_(timeouts.floor_window),
          window_start_(Clock::now()) {}

    platform::IoResult receive(char* data, std::size_t size) {
        const platform::IoResult r = platform::receive_some(socket_, data, size);
        if (r.status != platform::IoStatus::ok) return r;
        if (below_floor_) return {platform::IoStatus::timed_out, 0};
        window_bytes_ += r.bytes;
        const Clock::time_point now = Clock::now();
        if (now - window_start_ >= window_) {
            below_floor_ = window_bytes_ < floor_bytes_;
            window_start_ = now;
            window_bytes_ = 0;
        }
        return r;
    }

private:
    using Clock = std::chrono::steady_clock;
    Socket& socket_;
    std::uint64_t floor_bytes_;
    std::chrono::milliseconds window_;
    Clock::time_point window_start_;
    std::uint64_t window_bytes_ = 0;
    bool below_floor_ = false;  // the last window fell short: nothing more may arrive
};

bool read_head(Receiver& receiver, std::string& head, std::string& rest) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHttpChunk);
    std::string text;
    std::size_t end = std::string::npos;
    while (text.size() <= kMaxHeadBytes) {
        const platform::IoResult r = receiver.receive(buffer.get(), kHttpChunk);
        if (r.status != platform::IoStatus::ok) return false;
        // The terminator may straddle two receives: search again from just before the new bytes.
        const std::size_t from = text.size() < kHeadTerminator.size() ? 0 : text.size() - (kHeadTerminator.size() - 1);
        text.append(buffer.get(), r.bytes);
        end = text.find(kHeadTerminator, from);
        if (end != std::string::npos) break;
    }
    if (end == std::string::npos) return false;
    end += kHeadTerminator.size();
    rest.assign(text, end);
    text.resize(end);
    head = std::move(text);
    return true;
}

// Keeps the body in memory up to a bound.
class MemorySink final : public ResponseSink {
public:
    MemorySink(HttpResponse& response, std::size_t max_body) : response_(response), max_body_(max_body) {}

    bool on_status(std::int32_t status) override {
        response_.status = status;
        // Address space reserved up front costs nothing until it is written, and spares a large
        // manifest the copies of growing by doubling.
        response_.body.reserve(std::min(kBodyReserveBytes, max_body_));
        return true;
    }
    bool on_body(const char* data, std::size_t size) override {
        if (size > max_body_ - response_.body.size()) {
            response_.too_large = true;
            return false;
        }
        response_.body.append(data, size);
        return true;
    }

private:
    HttpResponse& response_;
    std::size_t max_body_;
};

// A connected socket to the endpoint, or an invalid one (also for a port outside 1..65535). Blocking,
// with the time-outs set.
Socket http_connect(const HttpEndpoint& endpoint, const HttpTimeouts& timeouts) {
    // The resolver would take 70000 for 70000 - 65536; a port outside TCP's range reaches no server.
    if (endpoint.port < 1 || endpoint.port > 65535) return Socket{};
    const platform::ConnectOptions options{timeouts.connect, timeouts.io, kReceiveBufferBytes};
    return platform::connect_tcp(endpoint.host, std::to_string(endpoint.port), options);
}

// Sends all of `bytes` in pieces of at most kHttpChunk. False when a send fails or times out.
bool send_all(Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t piece = bytes.size() < kHttpChunk ? bytes.size() : kHttpChunk;
        const platform::IoResult r = platform::send_some(socket, bytes.data(), piece);
        if (r.status != platform::IoStatus::ok) return false;
        bytes.remove_prefix(r.bytes);
    }
    return true;
}

}  // namespace

ExchangeEnd http_exchange(const HttpEndpoint& endpoint, std::string_view request, ResponseSink& sink,
                          const HttpTimeouts& timeouts) {
    Socket socket = http_connect(endpoint, timeouts);
    if (!socket.valid() || !send_all(socket, request)) return ExchangeEnd::no_response;
    Receiver receiver(socket, timeouts);
    std::string head;
    std::string rest;
    HttpResponse parsed;
    if (!read_head(receiver, head, rest) || !parse_http_head(head, parsed)) return ExchangeEnd::no_response;
    head = std::string();
    if (!sink.on_status(parsed.status)) return ExchangeEnd::stopped;
    if (!rest.empty() && !sink.on_body(rest.data(), rest.size())) return ExchangeEnd::stopped;
    rest = std::string();

    const auto buffer = std::make_unique_for_overwrite<char[]>(kHttpChunk);
    for (;;) {
        const platform::IoResult r = receiver.receive(buffer.get(), kHttpChunk);
        switch (r.status) {
        case platform::IoStatus::ok:
            if (!sink.on_body(buffer.get(), r.bytes)) return ExchangeEnd::stopped;
            break;
        case platform::IoStatus::timed_out: return ExchangeEnd::stalled;
        default: return ExchangeEnd::closed;  // a close, or a broken connection, ends the body
        }
    }
}

HttpResponse http_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config,
                      const HttpTimeouts& timeouts, std::size_t max_body) {
    HttpResponse response;
    MemorySink sink(response, max_body);
    const ExchangeEnd end = http_exchange(endpoint, build_signed_get(endpoint, path, config), sink, timeouts);
    // A server that falls silent mid-body, or sends more than the caller can take, gives no usable response.
    if (end != ExchangeEnd::closed) {
        const bool too_large = response.too_large;
        response = HttpResponse{};
        response.too_large = too_large;
    }
    return response;
}

std::string build_request(const HttpEndpoint& endpoint, std::string_view target, const SyncConfig& config,
                          std::string_view extra_headers) {
    const std::string signature = compute_signature(config.secret, config.hwid);
    std::string text;
    text.reserve(192 + endpoint.base_path.size() + target.size() + endpoint.host.size() + config.hwid.size() +
                 extra_headers.size());
    text.append("GET ").append(endpoint.base_path).append(target).append(" HTTP/1.1\r\n");
    text.append("Host: ").append(endpoint.host).append("\r\n");
    text.append("X-Sync-HWID: ").append(config.hwid).append("\r\n");
    text.append("X-Sync-Signature: ").append(signature).append("\r\n");
    text.append(extra_headers);
    text.append("Connection: close\r\n\r\n");
    return text;
}

std::string build_signed_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config) {
    std::string target(path);
    target.push_back(path.find('?') == std::string_view::npos ? '?' : '&');
    target.append("hwid=").append(url_encode(config.hwid));
    target.append("&sig=").append(compute_signature(config.secret, config.hwid));
    return build_request(endpoint, target, config);
}

}  // namespace sync_common

#include "sync_core/http_client.hpp"

#include "sync_core/http_head.hpp"
#include "sync_core/request_signature.hpp"

#include <algorithm>
#include <memory>

namespace sync_common {

Socket http_connect(const HttpEndpoint& endpoint, std::int32_t port, const HttpTimeouts& timeouts) {
    // The resolver would take 70000 for 70000 - 65536; a port outside TCP's range reaches no server.
    if (port < 1 || port > 65535) return Socket{};
    const platform::ConnectOptions options{timeouts.connect, timeouts.io, kReceiveBufferBytes};
    return platform::connect_tcp(endpoint.host, std::to_string(port), options);
}

bool send_all(Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t piece = bytes.size() < kHttpChunk ? bytes.size() : kHttpChunk;
        const platform::IoResult r = platform::send_some(socket, bytes.data(), piece);
        if (r.status != platform::IoStatus::ok) return false;
        bytes.remove_prefix(r.bytes);
    }
    return true;
}

bool read_http_head(Socket& socket, std::string& head, std::string& rest) {
    const auto buffer = std::make_unique<char[]>(kHttpChunk);
    std::string text;
    std::size_t end = std::string::npos;
    while (text.size() <= kMaxHeadBytes) {
        const platform::IoResult r = platform::receive_some(socket, buffer.get(), kHttpChunk);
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

std::string build_signed_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config) {
    const char separator = path.find('?') == std::string_view::npos ? '?' : '&';
    const std::string signature = compute_signature(config.secret, config.hwid);
    std::string text;
    text.reserve(256 + path.size() + endpoint.base_path.size() + 4 * config.hwid.size());
    text.append("GET ").append(endpoint.base_path).append(path);
    text.push_back(separator);
    text.append("hwid=").append(url_encode(config.hwid)).append("&sig=").append(signature);
    text.append(" HTTP/1.1\r\n");
    text.append("Host: ").append(endpoint.host).append("\r\n");
    text.append("X-Sync-HWID: ").append(config.hwid).append("\r\n");
    text.append("X-Sync-Signature: ").append(signature).append("\r\n");
    text.append("Connection: close\r\n\r\n");
    return text;
}

HttpResponse http_get(const HttpEndpoint& endpoint, std::string_view path, const SyncConfig& config,
                      const HttpTimeouts& timeouts) {
    HttpResponse response;
    Socket socket = http_connect(endpoint, endpoint.port, timeouts);
    if (!socket.valid()) return response;
    if (!send_all(socket, build_signed_get(endpoint, path, config))) return response;

    std::string head;
    std::string rest;
    if (!read_http_head(socket, head, rest) || !parse_http_head(head, response)) {
        response.status = 0;
        return response;
    }

    // Address space reserved up front costs nothing until it is written, and spares a large manifest
    // the copies (and the fresh pages) of growing by doubling.
    response.body.reserve(std::max(kBodyReserveBytes, rest.size()));
    response.body.append(rest);
    const auto buffer = std::make_unique<char[]>(kHttpChunk);
    for (;;) {
        const platform::IoResult r = platform::receive_some(socket, buffer.get(), kHttpChunk);
        if (r.status == platform::IoStatus::ok) {
            response.body.append(buffer.get(), r.bytes);
            continue;
        }
        // A server that falls silent mid-body gives no usable response; a close (or a broken
        // connection) ends the body.
        if (r.status == platform::IoStatus::timed_out) return HttpResponse{};
        break;
    }
    return response;
}

}  // namespace sync_common

// connect_tcp: resolving and trying the addresses in order is the same on every system; opening,
// setting up and connecting one socket are steps of each system's own (tcp_connect_steps.hpp).

#include "sync_core/platform.hpp"
#include "tcp_connect_steps.hpp"

#include <memory>
#include <string>

namespace sync_common::platform {

Socket connect_tcp(const std::string& host, const std::string& service, const ConnectOptions& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return Socket{};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket s = open_stream_socket(*a);
        if (!s.valid()) continue;
        apply_socket_options(s, options);
        if (connect_within(s, *a, options.connect_timeout)) return s;
    }
    return Socket{};
}

}  // namespace sync_common::platform

// A small, fast data server for benchmarks: one thread per connection, blocking socket calls, canned replies.
// A request whose text names the table "big" gets a large JSON document; every other request a small one.
//
// Usage: kelvane_bench_server [big-reply-bytes]; prints "ready <port>" once it listens on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Frames data as three lines ("+", "ok", the byte count), then the data and a closing "\r\n", the
// shape the benchmark client's reply reader counts on; a 5-byte body becomes "+\nok\n5\n", the
// body, then "\r\n".
std::string reply_block(const std::string& data) {
    return "+\nok\n" + std::to_string(data.size()) + "\n" + data + "\r\n";
}

std::string big_json(std::size_t at_least) {
    std::string json = "[";
    // Adds whole records until the size reaches at_least, so the text may run past it by up to one
    // record plus the closing bracket; an at_least of 0 or 1 yields "[]".
    for (int i = 0; json.size() < at_least; ++i) {
        if (i) json += ",";
        json += "{\"id\":" + std::to_string(i) + ",\"name\":\"user" + std::to_string(i) +
                "\",\"score\":" + std::to_string(i * 0.25) + ",\"tags\":[\"a\",\"b\",\"c\"],\"active\":true}";
    }
    return json + "]";
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a SIGPIPE
        // that would end the server.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

void serve(int fd, const std::string* small, const std::string* big) {
    std::string pending;
    char chunk[65536];
    for (;;) {
        const auto end = pending.find("\r\n");
        if (end == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // Each "\r\n" ends one request, so requests sent back to back are answered in order before
        // the next recv; "t=big" counts only before that terminator, and npos is never below end.
        const bool wants_big = pending.find("t=big") < end;
        pending.erase(0, end + 2);
        if (!send_all(fd, wants_big ? *big : *small)) break;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t big_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5u * 1024 * 1024;
    // Static, so the pointers handed to detached threads stay valid for as long as the process
    // runs.
    static const std::string small = reply_block(R"({"name":"alice","age":30,"tags":["admin","ops"]})");
    static const std::string big = reply_block(big_json(big_bytes));

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname reads
    // back for the ready line.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 512) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("ready %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(serve, fd, &small, &big).detach();
    }
}

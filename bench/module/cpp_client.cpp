// The limit for the blocking round trip: a plain C++ client sending the module's bytes for a small GET and
// reading the reply with blocking socket calls. Prints the median microseconds per round trip.
//
// Usage: kelvane_bench_client <port> <iterations> <request bytes, with \n and \r escapes>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else if (*p == '\\' && p[1] == 'r') {
            out += '\r';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Reads one reply: three lines, then the declared data and 2 closing bytes.
bool read_reply(int fd, std::string& buffer) {
    std::size_t at = 0;
    int lines = 0;
    std::size_t need = 0;
    char chunk[65536];
    for (;;) {
        if (lines < 3) {
            const auto nl = buffer.find('\n', at);
            if (nl != std::string::npos) {
                if (++lines == 3) need = nl + 1 + std::strtoull(buffer.c_str() + at, nullptr, 10) + 2;
                at = nl + 1;
                continue;
            }
        } else if (buffer.size() >= need) {
            buffer.erase(0, need);
            return true;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int port = std::atoi(argv[1]);
    const int iterations = std::atoi(argv[2]);
    const std::string request = unescape(argv[3]);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    std::string buffer;
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return 1;
        if (!read_reply(fd, buffer)) return 1;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(micros.begin(), micros.begin() + iterations / 2, micros.end());
    std::printf("%.3f\n", micros[static_cast<std::size_t>(iterations / 2)]);
    ::close(fd);
}

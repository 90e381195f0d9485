// The limit for the blocking round trip: a plain C++ client sending the module's bytes for a small GET and
// reading the reply with blocking socket calls (at most 64 KiB per recv). Like the Python clients of
// bench_clients.py it warms up, then measures a window of requests and prints one JSON line: wall time, CPU time and
// context switches (getrusage), the median round trip; perf's counters, when it runs under `perf stat`, are switched
// on only for the window through the FIFOs named by KELVANE_BENCH_PERF_CTL and KELVANE_BENCH_PERF_ACK.
//
// Usage: kelvane_bench_client <port> <warmup> <requests> <request packet, hex>   ("\r\n" is appended)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string from_hex(const char* text) {
    std::string out;
    for (const char* p = text; p[0] && p[1]; p += 2) {
        const char pair[3] = {p[0], p[1], 0};
        out += static_cast<char>(std::strtoul(pair, nullptr, 16));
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

// perf's counters on and off, when the benchmark runs this client under `perf stat --control`.
class PerfControl {
public:
    PerfControl() {
        const char* ctl = std::getenv("KELVANE_BENCH_PERF_CTL");
        const char* ack = std::getenv("KELVANE_BENCH_PERF_ACK");
        if (ctl && ack) {
            ctl_ = ::open(ctl, O_WRONLY);
            ack_ = ::open(ack, O_RDONLY);
        }
    }
    void send(const char* command) {
        if (ctl_ < 0 || ack_ < 0) return;
        char reply[16];
        if (::write(ctl_, command, std::char_traits<char>::length(command)) < 0 ||
            ::read(ack_, reply, sizeof reply) < 0) {
            std::perror("perf control");
        }
    }

private:
    int ctl_ = -1;
    int ack_ = -1;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int port = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    const int requests = std::atoi(argv[3]);
    const std::string request = from_hex(argv[4]) + "\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    std::string buffer;
    auto once = [&] {
        return ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
               read_reply(fd, buffer);
    };
    for (int i = 0; i < warmup; ++i) {
        if (!once()) return 1;
    }
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(requests));
    PerfControl perf;
    perf.send("enable\n");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto window_start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) return 1;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - window_start).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    perf.send("disable\n");
    std::nth_element(micros.begin(), micros.begin() + requests / 2, micros.end());
    std::printf(
        "{\"requests\": %d, \"seconds\": %.6f, \"cpu_user\": %.6f, \"cpu_sys\": %.6f, \"ctx_voluntary\": %ld, "
        "\"ctx_involuntary\": %ld, \"median_latency\": %.9f}\n",
        requests, wall, seconds(after.ru_utime) - seconds(before.ru_utime),
        seconds(after.ru_stime) - seconds(before.ru_stime), after.ru_nvcsw - before.ru_nvcsw,
        after.ru_nivcsw - before.ru_nivcsw, micros[static_cast<std::size_t>(requests / 2)] / 1e6);
    ::close(fd);
}

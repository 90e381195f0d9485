#pragma once
// A little TCP server on 127.0.0.1 for the engine's tests: each accepted connection runs the test's script on
// its own thread. Every wait is bounded, so a broken client fails the test instead of hanging it. It runs on POSIX
// systems and on Windows (under Wine too), like the engine.

#include "engine/socket.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::testing {

class ServerConnection {
public:
    ServerConnection(NativeSocket fd, int id) : fd_(fd), id_(id) {}
    int id() const noexcept { return id_; }
    std::uint16_t peer_port() const;
    // Reads until `terminator` ends the bytes read so far; empty on end of stream or after 10 s.
    std::string read_until(const std::string& terminator);
    std::string read_request() { return read_until("\r\n"); }
    std::string read_auth() { return read_until("\n\n"); }
    void send(const std::string& bytes);
    // Waits (bounded) until the client closes its end.
    void wait_for_close();

private:
    NativeSocket fd_;
    int id_;
    std::string pending_;
};

class ScriptedServer {
public:
    using Script = std::function<void(ServerConnection&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    std::uint16_t port() const noexcept { return port_; }
    int accepted() const noexcept { return accepted_.load(); }
    std::vector<std::string> received() const;
    void record(std::string what);

    // A reply block in the data server's format.
    static std::string reply(const std::string& data) {
        return "+\nok\n" + std::to_string(data.size()) + "\n" + data + "\r\n";
    }

private:
    void accept_loop();

    Script script_;
    NativeSocket listener_ = kNoSocket;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::thread> handlers_;
    std::vector<NativeSocket> fds_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t unused_port();

// The local port of a connected socket.
std::uint16_t local_port(NativeSocket socket);

}  // namespace kelvane::testing

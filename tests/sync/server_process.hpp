#pragma once
// Starts one of the test servers under tests/servers/ and stops it again.

#include <sys/types.h>

#include <string>

namespace sync_test {

class ServerProcess {
public:
    // Runs `script` with the test Python; waits (bounded) for the port it prints.
    explicit ServerProcess(const std::string& script);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    void stop() noexcept;

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace sync_test

/*
 * Runs a test server script under a Python interpreter, with its stdin and stdout on pipes, reads
 * the port it prints on its first line, and ends it on stop or destruction. The stdin pipe stays
 * open for the server's life; closing it asks the server to exit, and the child is then reaped, or
 * killed once five seconds pass.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sync_test {
namespace {
constexpr int kStartTimeoutMs = 10000;
constexpr auto kStopTimeout = std::chrono::seconds(5);
}  // namespace

ServerProcess::ServerProcess(const std::string& script) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string python = KELVANE_TEST_PYTHON;
    std::string script_copy = script;
    char* argv[] = {python.data(), script_copy.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_fd_ = to_child[1];
    if (rc != 0) {
        ::close(from_child[0]);
        throw std::runtime_error("cannot start the test server");
    }

    std::string line;
    pollfd p{from_child[0], POLLIN, 0};
    // Reads until a newline arrives, the pipe closes, or one poll waits ten seconds with no data;
    // each poll restarts that wait.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kStartTimeoutMs) > 0) {
        char buf[64];
        const ssize_t n = ::read(from_child[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(from_child[0]);
    // atoi stops at the first non-digit, so "8123\n" gives 8123; output with no leading digits
    // gives 0 and stops the server.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("the test server reported no port");
    }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() noexcept {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);  // the server ends when its stdin closes
        stdin_fd_ = -1;
    }
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    // Polls every 10 ms while the child runs, then kills it and waits to reap it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With pid_ and stdin_fd_ reset, a repeated stop does nothing.
    pid_ = -1;
}

}  // namespace sync_test

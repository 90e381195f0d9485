#pragma once
// The connection pool of one client: the client's connection settings, whose one copy this is (the pool opens the
// connections, and a request takes its time limits from here too, client_config.hpp), and the idle connections.

#include "core/process_fork.hpp"
#include "engine/pool_lock.hpp"
#include "engine/pooled_connection.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct PoolState {
    PoolState(std::string host_, std::optional<std::string> password_, std::uint16_t port_,
              std::optional<std::chrono::seconds> timeout_)
        : host(std::move(host_)), password(std::move(password_)), timeout(timeout_), port(port_) {}

    PoolState(const PoolState&) = delete;
    PoolState& operator=(const PoolState&) = delete;
    ~PoolState() { renew_if_forked(); }

    // Before the first use in a forked child (core/process_fork.hpp): the idle connections are the parent's too, so the
    // child closes its copies of their sockets only (never a shutdown, which would cut the parent's); the lock may
    // have been held, or waited for, by threads of the parent, and starts afresh. Every request and emptying of the
    // pool comes here first.
    void renew_if_forked() noexcept;

    const std::string host;
    const std::optional<std::string> password;
    const std::optional<std::chrono::seconds> timeout;  // absent: no time limit on any step
    const std::uint16_t port;

    // Guards `idle`; also held while a new connection is opened, so one client opens one at a time.
    PoolLock lock;
    // A stack: pushed and taken at the end, so the most recently returned connection is reused first.
    std::vector<std::unique_ptr<PooledConnection>> idle;

private:
    std::atomic<unsigned> fork_epoch_{fork_epoch()};
};

}  // namespace kelvane

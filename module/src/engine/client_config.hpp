#pragma once
// The record that one client, its queries and every request in flight share: the client's pool and how its requests
// are retried. Nothing here changes after construction, so any thread may read it without a lock.
//
// It holds the connection settings (host, port, password and the time limit) only through the pool, which keeps their
// one copy (pool_state.hpp): the pool opens the connections, and a request takes its time limits from there too.

#include "core/backoff.hpp"
#include "core/request_machine.hpp"
#include "engine/pool_state.hpp"

#include <memory>

namespace kelvane {

struct ClientConfig {
    std::shared_ptr<PoolState> pool;  // the connection settings and the idle connections
    RetryPolicy retry;                // the back-off and the number of retries, the same for every client
};

// The request machine's settings for one request of this client: the pool's time limit for opening a connection and
// for the exchange on it, the pool's password, and the retry policy.
RequestSettings request_settings(const ClientConfig& config);

}  // namespace kelvane

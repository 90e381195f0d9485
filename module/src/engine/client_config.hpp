#pragma once
// Settings of one client, shared by the client object, its queries and every request in flight.
// Nothing here changes after construction, so any thread may read it without a lock. The connection settings (host,
// port, password and the time limit) are the pool's, their one copy (pool_state.hpp): the pool opens the connections,
// and a request takes its time limits from there too.

#include "core/request_machine.hpp"
#include "engine/pool_state.hpp"

#include <cstdint>
#include <memory>

namespace kelvane {

struct ClientConfig {
    std::shared_ptr<PoolState> pool;
    double backoff_base = 1.0;  // seconds
    double backoff_cap = 10.0;  // seconds
    std::int32_t max_retries = 3;
};

// The request machine's settings for one request of this client: the pool's time limit for opening a connection and
// for the exchange on it, the pool's password, and the back-off.
RequestSettings request_settings(const ClientConfig& config);

}  // namespace kelvane

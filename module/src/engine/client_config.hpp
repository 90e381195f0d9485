#pragma once
// Settings of one client, shared by the client object, its queries and every request in flight.
// Nothing here changes after construction, so any thread may read it without a lock. Host, password and port are
// the client's arguments as given; the engine connects and authenticates with the pool's own copies of them
// (pool_state.hpp), made from the same arguments.

#include "engine/pool_state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvane {

struct ClientConfig {
    std::string host;
    std::optional<std::string> password;
    std::optional<std::chrono::seconds> timeout;  // absent: no time limit on any step
    std::shared_ptr<PoolState> pool;
    double backoff_base = 1.0;  // seconds
    double backoff_cap = 10.0;  // seconds
    std::int32_t max_retries = 3;
    std::uint16_t port = 0;
};

}  // namespace kelvane

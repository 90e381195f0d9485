/*
 * Carries out a request as a coroutine on one runtime worker, on the same path as the blocking
 * driver: take an idle connection or open and authenticate one, write the framed message, read the
 * reply, put the connection back. Socket steps go through a SocketLease that registers the
 * connection with the worker's context for the length of a block, and results leave that block in
 * variables declared before it. The pool lock is awaited, not blocked on, so the worker keeps
 * serving other requests while one waits.
 */
#include "engine/async_io.hpp"
#include "engine/asio_error.hpp"
#include "core/backoff.hpp"
#include "engine/request_engine.hpp"
#include "core/wire.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kelvane {

namespace {

using namespace engine_detail;

// One limit value serves the connect and both auth steps. A lease that cannot register the socket
// counts as an auth write failure that did not time out.
asio::awaitable<ConnectionResult> open_connection(asio::io_context& context, PoolState& pool) {
    const Limit limit = effective_limit(pool.timeout);
    auto connected = co_await connect_async(context, pool.host, pool.port, limit);
    if (!connected) co_return unexpected(connect_failure(std::move(connected).error()));
    auto connection = std::move(connected).value();
    if (!pool.password) co_return connection;

    const std::string packet = build_auth_packet(*pool.password);
    // Declared outside the block so the reply status outlives the lease, which ends before the
    // connection is returned.
    StepResult<std::string> status = std::string();
    {
        SocketLease lease(context, *connection);
        if (lease.error()) co_return unexpected(auth_write_failure(StepFailure{false, io_error_from(lease.error())}));
        if (auto written = co_await write_all_async(lease, packet, limit); !written) {
            co_return unexpected(auth_write_failure(std::move(written).error()));
        }
        status = co_await read_auth_reply_async(lease, limit);
    }
    if (!status) co_return unexpected(auth_read_failure(std::move(status).error()));
    if (status.value() != "ok") co_return unexpected(auth_status_failure(status.value()));
    co_return connection;
}

// The lock is held across every suspension in open_connection, so other coroutines that want this
// pool wait for that connect and authentication.
asio::awaitable<ConnectionResult> get_connection(asio::io_context& context, PoolState& pool) {
    co_await pool.lock.lock_async();
    PoolLockGuard guard(pool.lock);
    if (auto idle = take_idle_locked(pool)) co_return idle;
    co_return co_await open_connection(context, pool);
}

asio::awaitable<void> sleep_seconds(double seconds) {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    // as_tuple keeps a failed or cancelled wait from throwing, so the coroutine simply resumes.
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<RequestResult> execute_request(asio::io_context& context, std::shared_ptr<const ClientConfig> config,
                                               std::string message) {
    PoolState& pool = *config->pool;
    const std::string framed = frame_message(message);
    message = {};
    const Limit limit = effective_limit(config->timeout);
    for (std::int32_t attempt = 0;;) {
        std::unique_ptr<PooledConnection> connection;
        ClientError error;
        auto got = co_await get_connection(context, pool);
        if (!got) {
            error = std::move(got).error();
        } else {
            connection = std::move(got).value();
            // Filled only on success, and kept outside the lease's block so the connection goes
            // back to the pool after its lease has ended.
            std::optional<std::string> data;
            {
                SocketLease lease(context, *connection);
                // A lease that cannot register the socket counts as a write failure that did not
                // time out.
                if (lease.error()) {
                    error = write_failure(StepFailure{false, io_error_from(lease.error())});
                } else if (auto written = co_await write_all_async(lease, framed, limit); !written) {
                    error = write_failure(std::move(written).error());
                } else if (auto reply = co_await read_reply_async(lease, limit); !reply) {
                    error = read_failure(std::move(reply).error());
                } else {
                    data = std::move(reply).value();
                }
            }
            if (data) {
                co_await pool.lock.lock_async();
                PoolLockGuard guard(pool.lock);
                return_connection_locked(pool, std::move(connection));
                co_return std::move(*data);
            }
            // Any failure empties the pool of idle connections; the failed connection itself is
            // destroyed at the end of this pass.
            co_await close_pool(config->pool);
        }
        ++attempt;
        if (attempt > config->max_retries) co_return unexpected(std::move(error));
        const double delay = backoff_delay(attempt, config->backoff_base, config->backoff_cap);
        if (delay > 0) co_await sleep_seconds(delay);
    }
}

// Takes the pool by shared_ptr so it stays alive across the lock's suspension; the idle
// connections moved into `doomed` are destroyed when the coroutine finishes, after the guard has
// let go of the lock.
asio::awaitable<void> close_pool(std::shared_ptr<PoolState> pool) {
    std::vector<std::unique_ptr<PooledConnection>> doomed;
    {
        co_await pool->lock.lock_async();
        PoolLockGuard guard(pool->lock);
        doomed = take_all_idle_locked(*pool);
    }
}

}  // namespace kelvane

/*
 * Carries out a request on the calling thread: it takes an idle pooled connection or opens and
 * authenticates a new one, writes the framed message, reads the reply and puts the connection back
 * in the pool. The engine_detail helpers turn each step's failure into the client's error kinds
 * and move connections in and out of the pool's idle list while the caller holds the pool lock.
 * Any failed try empties the pool, and the loop tries again after a backoff delay until the
 * retries run out.
 */
#include "engine/request_engine.hpp"

#include "core/backoff.hpp"
#include "engine/blocking_io.hpp"
#include "core/wire.hpp"

#include <thread>

namespace kelvane {

namespace engine_detail {

// A timed-out step becomes a Timeout error with a fixed message, and any other I/O failure becomes
// a Connection error carrying the system's text; the helpers below follow the same split.
ClientError connect_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kConnectTimeout};
    return {ErrorKind::Connection, kConnectErrorPrefix + io_error_display(failure.io)};
}

ClientError auth_write_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kAuthWriteTimeout};
    return {ErrorKind::Connection, io_error_display(failure.io)};
}

ClientError auth_read_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kAuthReadTimeout};
    return {ErrorKind::Connection, io_error_display(failure.io)};
}

// Any status other than "ok" lands here, and the server's text is kept in the message.
ClientError auth_status_failure(const std::string& status) {
    return {ErrorKind::Authentication, kAuthFailedPrefix + status};
}

ClientError write_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kWriteTimeout};
    return {ErrorKind::Connection, io_error_display(failure.io)};
}

// The reader's own kind survives only as the prefix of the message.
ClientError read_failure(ReplyFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kReadTimeout};
    return {ErrorKind::Connection, client_error_display(failure.error)};
}

void return_connection_locked(PoolState& pool, std::unique_ptr<PooledConnection> connection) {
    pool.idle.push_back(std::move(connection));
}

// Takes the connection returned most recently, so the newest idle one is reused first; null on an
// empty list tells the caller to open a new one.
std::unique_ptr<PooledConnection> take_idle_locked(PoolState& pool) {
    if (pool.idle.empty()) return nullptr;
    auto connection = std::move(pool.idle.back());
    pool.idle.pop_back();
    return connection;
}

std::vector<std::unique_ptr<PooledConnection>> take_all_idle_locked(PoolState& pool) {
    std::vector<std::unique_ptr<PooledConnection>> all;
    all.swap(pool.idle);
    return all;
}

}  // namespace engine_detail

namespace {

using namespace engine_detail;

// Each step gets a fresh deadline from pool.timeout, so with a 5-second timeout the connect, auth
// write and auth read together may take up to 15 seconds. Without a password the connection is
// returned straight after the connect.
ConnectionResult open_connection_blocking(PoolState& pool) {
    const Deadline connect_deadline = deadline_after(pool.timeout);
    auto connected = connect_blocking(pool.host, pool.port, connect_deadline);
    if (!connected) return unexpected(connect_failure(std::move(connected).error()));
    auto connection = std::move(connected).value();
    if (!pool.password) return connection;

    if (auto written = write_all_blocking(*connection, build_auth_packet(*pool.password), deadline_after(pool.timeout));
        !written) {
        return unexpected(auth_write_failure(std::move(written).error()));
    }
    auto status = read_auth_reply_blocking(*connection, deadline_after(pool.timeout));
    if (!status) return unexpected(auth_read_failure(std::move(status).error()));
    if (status.value() != "ok") return unexpected(auth_status_failure(status.value()));
    return connection;
}

// The lock stays held while a new connection is opened, so other callers wait for that connect and
// authentication instead of opening their own.
ConnectionResult get_connection_blocking(PoolState& pool) {
    pool.lock.lock_blocking();
    PoolLockGuard guard(pool.lock);
    if (auto idle = take_idle_locked(pool)) return idle;
    return open_connection_blocking(pool);
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds)));
}

}  // namespace

RequestResult execute_request_blocking(const ClientConfig& config, std::string message) {
    PoolState& pool = *config.pool;
    // Framed once so every retry sends the same bytes; the unframed text is then released, since
    // only the framed copy is needed.
    const std::string framed = frame_message(message);
    message = {};
    for (std::int32_t attempt = 0;;) {
        std::unique_ptr<PooledConnection> connection;
        ClientError error;
        auto got = get_connection_blocking(pool);
        if (!got) {
            error = std::move(got).error();
        } else {
            connection = std::move(got).value();
            auto written = write_all_blocking(*connection, framed, deadline_after(config.timeout));
            if (written) {
                auto reply = read_reply_blocking(*connection, deadline_after(config.timeout));
                if (reply) {
                    pool.lock.lock_blocking();
                    PoolLockGuard guard(pool.lock);
                    return_connection_locked(pool, std::move(connection));
                    return std::move(reply).value();
                }
                error = read_failure(std::move(reply).error());
            } else {
                error = write_failure(std::move(written).error());
            }
            // After a failed write or read, every idle connection is closed too; the failed one is
            // destroyed when `connection` leaves scope at the end of this pass.
            close_pool_blocking(pool);
        }
        // With max_retries 2 a request gets three tries and two delays, for attempts 1 and 2; a
        // max_retries of 0 or below returns after the first failure.
        ++attempt;
        if (attempt > config.max_retries) return unexpected(std::move(error));
        const double delay = backoff_delay(attempt, config.backoff_base, config.backoff_cap);
        if (delay > 0) sleep_seconds(delay);
    }
}

void close_pool_blocking(PoolState& pool) {
    std::vector<std::unique_ptr<PooledConnection>> doomed;
    {
        pool.lock.lock_blocking();
        PoolLockGuard guard(pool.lock);
        doomed = take_all_idle_locked(pool);
    }
    // Sockets close here, after the lock is free again.
}

}  // namespace kelvane

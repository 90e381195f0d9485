#pragma once
// The request engine: carries one message to the data server and brings back its reply's data, with the
// client's pool, the time limits, and retries after a randomised exponential delay.
//
// Two drivers share the pool, its lock and the connections: the blocking one runs every step on the calling
// thread (its waits are polls bounded by the time limits), the asynchronous one runs as a coroutine on the
// client's runtime.

#include "engine/client_config.hpp"
#include "core/step_failure.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>

namespace kelvane {

// The messages of the engine's own failures.
inline constexpr const char* kConnectTimeout = "Connect timeout";
inline constexpr const char* kConnectErrorPrefix = "Connect error: ";
inline constexpr const char* kAuthWriteTimeout = "Auth write timeout";
inline constexpr const char* kAuthReadTimeout = "Auth read timeout";
inline constexpr const char* kAuthFailedPrefix = "Auth failed: ";
inline constexpr const char* kWriteTimeout = "Write timeout";
inline constexpr const char* kReadTimeout = "Read timeout";

// Blocking: every step runs on the calling thread.
RequestResult execute_request_blocking(const ClientConfig& config, std::string message);
void close_pool_blocking(PoolState& pool);

// Asynchronous: must run on an executor of `context`.
asio::awaitable<RequestResult> execute_request(asio::io_context& context, std::shared_ptr<const ClientConfig> config,
                                               std::string message);
asio::awaitable<void> close_pool(std::shared_ptr<PoolState> pool);

namespace engine_detail {
// Shared by both drivers: the error of a failed step, by the engine's rules.
ClientError connect_failure(StepFailure failure);
ClientError auth_write_failure(StepFailure failure);
ClientError auth_read_failure(StepFailure failure);
ClientError auth_status_failure(const std::string& status);
ClientError write_failure(StepFailure failure);
ClientError read_failure(ReplyFailure failure);
void return_connection_locked(PoolState& pool, std::unique_ptr<PooledConnection> connection);
std::unique_ptr<PooledConnection> take_idle_locked(PoolState& pool);
std::vector<std::unique_ptr<PooledConnection>> take_all_idle_locked(PoolState& pool);
}  // namespace engine_detail

}  // namespace kelvane

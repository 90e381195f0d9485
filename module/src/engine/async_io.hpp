#pragma once
// The connection steps as coroutines on the client's runtime, each raced against its time limit.

#include "engine/deadline.hpp"
#include "engine/pooled_connection.hpp"
#include "engine/step_failure.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

using Limit = std::optional<Clock::duration>;

asio::awaitable<StepResult<std::unique_ptr<PooledConnection>>> connect_async(asio::io_context& context,
                                                                             const std::string& host,
                                                                             std::uint16_t port, Limit limit);
asio::awaitable<StepResult<Unit>> write_all_async(PooledConnection& connection, std::string_view bytes, Limit limit);
asio::awaitable<StepResult<std::string>> read_auth_reply_async(PooledConnection& connection, Limit limit);
asio::awaitable<Expected<std::string, ReplyFailure>> read_reply_async(PooledConnection& connection, Limit limit);

}  // namespace kelvane

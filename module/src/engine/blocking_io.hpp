#pragma once
// The connection steps done on the calling thread with plain socket calls; each wait is a poll bounded by
// the step's deadline. The connections are the same plain sockets the asynchronous path uses, so both share
// one pool.

#include "core/deadline.hpp"
#include "engine/pooled_connection.hpp"
#include "core/step_failure.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

using Deadline = std::optional<Clock::time_point>;

StepResult<std::unique_ptr<PooledConnection>> connect_blocking(const std::string& host, std::uint16_t port,
                                                               Deadline deadline);
StepResult<Unit> write_all_blocking(PooledConnection& connection, std::string_view bytes, Deadline deadline);
StepResult<std::string> read_auth_reply_blocking(PooledConnection& connection, Deadline deadline);
Expected<std::string, ReplyFailure> read_reply_blocking(PooledConnection& connection, Deadline deadline);

}  // namespace kelvane

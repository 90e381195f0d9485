#pragma once
// The request engine: carries one message to the data server and brings back its reply's data, with the client's
// pool, the time limits, and retries after a randomised exponential delay.
//
// The decisions are the request machine's (core/request_machine.hpp); two drivers carry out its actions and share
// the pool, its lock and the connections. The blocking driver works on the calling thread, since a hand-off to a
// runtime worker and back costs more than a round trip; the asynchronous one runs as a coroutine on one worker of the
// client's runtime, each network step with a limit on that worker's deadline list (engine/step_deadline.hpp).

#include "core/step_failure.hpp"
#include "engine/client_config.hpp"
#include "engine/wait_interrupt.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>

namespace kelvane {

// Blocking: every step runs on the calling thread. Once `interrupt` says to give up, the request is abandoned
// (wait_interrupt.hpp) and its result is an error that the caller, which has its own reason, discards. Emptying the
// pool (`close`) exists only as a blocking call.
RequestResult execute_request_blocking(const ClientConfig& config, std::string message,
                                       WaitInterrupt* interrupt = nullptr);
void close_pool_blocking(PoolState& pool, WaitInterrupt* interrupt = nullptr);

// Asynchronous: must run on an executor of `context`, a runtime worker's, with which it registers the connections it
// uses.
asio::awaitable<RequestResult> execute_request(std::shared_ptr<asio::io_context> context,
                                               std::shared_ptr<const ClientConfig> config, std::string message);

}  // namespace kelvane

#pragma once
// Runs one request (or emptying of the pool) to its end while the calling Python thread waits.
//
// The interpreter is let go while the thread waits: an asyncio completion on a runtime worker, or any other
// Python thread, must be able to take it meanwhile, or the process can hang. The caller keeps its borrow of
// the object for the whole call, so the object's semantics do not change.

#include <memory>
#include <string>

#include "engine/client_config.hpp"
#include "engine/runtime.hpp"
#include "core/step_failure.hpp"

namespace kelvane {

// The request's sockets are driven by the calling thread itself, so no runtime takes part.
RequestResult run_blocking_request(std::shared_ptr<const ClientConfig> config, std::string message);
void run_blocking_close(std::shared_ptr<PoolState> pool);

}  // namespace kelvane

#pragma once
// Runs one request (or emptying of the pool) to its end while the calling Python thread waits.
//
// The interpreter is let go while the thread waits: an asyncio completion on a runtime worker, or any other
// Python thread, must be able to take it meanwhile, or the process can hang. The caller keeps its borrow of
// the object for the whole call, so the object's semantics do not change.
//
// On the interpreter's main thread the wait comes back now and then to run the interpreter's signal handlers; when
// one raises (Ctrl-C's KeyboardInterrupt), the request is abandoned and the call reports it, the exception set.

#include "core/step_failure.hpp"
#include "engine/client_config.hpp"
#include "engine/runtime.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kelvane {

// The request's sockets are driven by the calling thread itself, so no runtime takes part. Nullopt when a signal
// handler raised.
std::optional<RequestResult> run_blocking_request(std::shared_ptr<const ClientConfig> config, std::string message);
// False when a signal handler raised.
bool run_blocking_close(std::shared_ptr<PoolState> pool);

}  // namespace kelvane

#pragma once
// Keeps a client's runtime alive while asyncio requests that it runs are pending.
//
// An asyncio request holds a reference to its runtime, so releasing the client never drops a request whose
// future someone awaits. The request ends on one of the runtime's own workers, which must not destroy the
// runtime (that would join itself): the reference is handed to a keeper thread that lets go of it instead.

#include <memory>

#include "client/runtime.hpp"

namespace kelvane {

void release_runtime_later(std::shared_ptr<Runtime> runtime) noexcept;

}  // namespace kelvane

#pragma once
// The pool's side of one request, as both drivers of the request machine carry it out: the pool's lock while it is
// held, the connection in use, and the idle list's steps. The drivers differ only in how they wait: for the pool's
// lock, the sockets and the back-off.

#include "core/request_machine.hpp"
#include "engine/pool_state.hpp"

#include <asio/io_context.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace kelvane {

// The pool and the connection in use, on behalf of one request.
class PoolSide {
public:
    // Either driver may take any idle connection but one registered with a runtime that has shut down. `worker`:
    // the asynchronous driver's worker context, to which the connection it takes moves; null for the blocking
    // driver, which uses any socket as it is.
    explicit PoolSide(PoolState& pool, const asio::io_context* worker = nullptr) noexcept
        : pool_(pool), worker_(worker) {
        pool_.renew_if_forked();
    }

    // The driver has just acquired the pool's lock.
    void locked() noexcept { lock_.adopt(pool_.lock); }

    // Carries out TakeIdle, UnlockPool, ReturnToPool, EmptyPool and DropConnection and answers the machine's next
    // action; nullopt for any other action, which is the driver's.
    std::optional<RequestAction> carry_out(RequestMachine& machine, const RequestAction& action);

    PoolState& pool() noexcept { return pool_; }
    std::unique_ptr<PooledConnection>& connection() noexcept { return connection_; }

private:
    PoolState& pool_;
    const asio::io_context* worker_;
    PoolLockGuard lock_;  // released last when a request is abandoned midway
    std::unique_ptr<PooledConnection> connection_;
    std::vector<std::unique_ptr<PooledConnection>> doomed_;  // taken off the idle list; closed once the lock is free
};

// Takes every idle connection off the list, under the lock that the caller holds.
std::vector<std::unique_ptr<PooledConnection>> take_all_idle_locked(PoolState& pool);

}  // namespace kelvane

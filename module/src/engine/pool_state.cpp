#include "engine/pool_state.hpp"

#include <memory>
#include <utility>

namespace kelvane {

void PoolState::renew_if_forked() noexcept {
    kelvane::renew_if_forked(fork_epoch_, [&] {
        // The old lock is left as it is, without its destructor: its waiters are the parent's.
        std::construct_at(&lock);
        for (auto& connection : std::exchange(idle, {})) PooledConnection::drop_inherited(std::move(connection));
    });
}

}  // namespace kelvane

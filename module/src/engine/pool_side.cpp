/*
 * Carries out the pool's steps of the request machine and answers each with the machine's next
 * action. Connections taken off the idle list but unfit to serve go into doomed_, which is emptied
 * only right after the lock is released, so closing their sockets never holds up callers queued
 * for the pool.
 */
#include "engine/pool_side.hpp"

namespace kelvane {

std::optional<RequestAction> PoolSide::carry_out(RequestMachine& machine, const RequestAction& action) {
    switch (action.step) {
    case RequestStep::TakeIdle:
        // Takes from the end, newest first. A connection whose runtime is gone, or that cannot be
        // freed from another worker's context, is set aside and the next one tried; an empty list
        // leaves connection_ null, which the machine is told.
        while (!pool_.idle.empty()) {
            auto newest = std::move(pool_.idle.back());
            pool_.idle.pop_back();
            if (!newest->runtime_gone() && (worker_ == nullptr || newest->free_for(worker_))) {
                connection_ = std::move(newest);
                break;
            }
            doomed_.push_back(std::move(newest));
        }
        return machine.took_idle(connection_ != nullptr);
    case RequestStep::UnlockPool:
        lock_.release();
        // Emptied after the release, so the sockets close outside the lock.
        doomed_.clear();
        return machine.done();
    case RequestStep::ReturnToPool: pool_.idle.push_back(std::move(connection_)); return machine.done();
    case RequestStep::EmptyPool:
        // These close with the others at UnlockPool.
        for (auto& idle : take_all_idle_locked(pool_)) doomed_.push_back(std::move(idle));
        return machine.done();
    case RequestStep::DropConnection: connection_.reset(); return machine.done();
    case RequestStep::LockPool:
    case RequestStep::Connect:
    case RequestStep::WriteAuth:
    case RequestStep::ReadAuth:
    case RequestStep::WriteRequest:
    case RequestStep::ReadReply:
    case RequestStep::Sleep:
    case RequestStep::Finish: break;  // the driver's
    }
    return std::nullopt;
}

std::vector<std::unique_ptr<PooledConnection>> take_all_idle_locked(PoolState& pool) {
    std::vector<std::unique_ptr<PooledConnection>> all;
    all.swap(pool.idle);
    return all;
}

}  // namespace kelvane

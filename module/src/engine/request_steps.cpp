/*
 * Links the request machine to the pool and the readers. request_settings copies the limits,
 * password and retry settings out of the client's configuration. PoolSide::carry_out performs the
 * pool's own actions and reports each one to the machine, and the remaining functions turn a write
 * count or a reader's result into the machine's next input.
 */
#include "engine/request_steps.hpp"

namespace kelvane {

RequestSettings request_settings(const ClientConfig& config) {
    RequestSettings settings;
    settings.open_limit = effective_limit(config.pool->timeout);
    settings.exchange_limit = effective_limit(config.timeout);
    if (config.pool->password) settings.password = *config.pool->password;
    settings.backoff_base = config.backoff_base;
    settings.backoff_cap = config.backoff_cap;
    settings.max_retries = config.max_retries;
    return settings;
}

std::optional<RequestAction> PoolSide::carry_out(RequestMachine& machine, const RequestAction& action) {
    switch (action.step) {
    case RequestStep::TakeIdle:
        while (!pool_.idle.empty()) {
            auto newest = std::move(pool_.idle.back());
            pool_.idle.pop_back();
            // With a runtime, a connection that belongs to another runtime is skipped; without
            // one, only a connection whose runtime is gone is skipped. Skipped ones wait in
            // doomed_.
            const bool usable = runtime_ ? !newest->belongs_elsewhere(runtime_) : !newest->runtime_gone();
            if (usable) {
                connection_ = std::move(newest);
                break;
            }
            doomed_.push_back(std::move(newest));
        }
        return machine.took_idle(connection_ != nullptr);
    case RequestStep::UnlockPool:
        // The lock is released before doomed_ is cleared, so connections that were skipped or
        // emptied out are closed outside it.
        lock_.release();
        doomed_.clear();
        return machine.done();
    case RequestStep::ReturnToPool:
        pool_.idle.push_back(std::move(connection_));
        return machine.done();
    case RequestStep::EmptyPool:
        for (auto& idle : take_all_idle_locked(pool_)) doomed_.push_back(std::move(idle));
        return machine.done();
    case RequestStep::DropConnection:
        connection_.reset();
        return machine.done();
    // Steps that are not the pool's return nothing and are left to the caller.
    default: return std::nullopt;
    }
}

std::vector<std::unique_ptr<PooledConnection>> take_all_idle_locked(PoolState& pool) {
    std::vector<std::unique_ptr<PooledConnection>> all;
    all.swap(pool.idle);
    return all;
}

std::optional<StepFailure> wrote(std::string_view& rest, std::size_t n) {
    // A send of zero bytes counts as a failure, not progress, so the write loop cannot spin;
    // otherwise sending 4 bytes of 10 leaves 6 in rest.
    if (n == 0) return StepFailure{false, IoError::bare(IoErrorKind::WriteZero)};
    rest.remove_prefix(n);
    return std::nullopt;
}

RequestAction after_auth_read(RequestMachine& machine, const AuthReplyReader& reader, StepResult<ReadStatus> io) {
    if (!io) return machine.failed(std::move(io).error());
    if (io.value() == ReadStatus::Failed) return machine.failed(StepFailure{false, reader.error()});
    return machine.auth_status(reader.status());
}

RequestAction after_reply_read(RequestMachine& machine, ReplyReader& reader, StepResult<ReadStatus> io) {
    if (!io) {
        StepFailure failure = std::move(io).error();
        // A timeout carries no error of its own; other transport errors are sorted into the
        // client's kinds before they reach the machine.
        if (failure.timed_out) return machine.reply_failed(ReplyFailure{true, {}});
        return machine.reply_failed(ReplyFailure{false, classify_io_error(std::move(failure.io))});
    }
    if (io.value() == ReadStatus::Failed) return machine.reply_failed(ReplyFailure{false, reader.error()});
    return machine.reply(reader.take_data());
}

}  // namespace kelvane

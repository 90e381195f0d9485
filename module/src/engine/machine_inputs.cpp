/*
 * Turns a client's configuration into the request machine's settings, and turns what a write or a
 * reader's read came to into the machine's next input. A write only advances the unsent rest. A
 * socket failure or a reader's failure is fed to the machine as a failure; otherwise the reader's
 * status or data goes in.
 */
#include "engine/machine_inputs.hpp"

namespace kelvane {

RequestSettings request_settings(const ClientConfig& config) {
    RequestSettings settings;
    // Connecting takes its limit from the pool's timeout, each exchange afterwards from the
    // client's own.
    settings.open_limit = effective_limit(config.pool->timeout);
    settings.exchange_limit = effective_limit(config.timeout);
    if (config.pool->password) settings.password = *config.pool->password;
    settings.backoff_base = config.backoff_base;
    settings.backoff_cap = config.backoff_cap;
    settings.max_retries = config.max_retries;
    return settings;
}

std::optional<StepFailure> wrote(std::string_view& rest, std::size_t n) {
    // A stream that took zero bytes would loop forever on the same rest, so it fails as an I/O
    // error that did not time out.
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
        // A timeout carries no error; any other socket failure is classified into the reply
        // reader's kind of error.
        if (failure.timed_out) return machine.reply_failed(ReplyFailure{true, {}});
        return machine.reply_failed(ReplyFailure{false, classify_io_error(std::move(failure.io))});
    }
    if (io.value() == ReadStatus::Failed) return machine.reply_failed(ReplyFailure{false, reader.error()});
    return machine.reply(reader.take_data());
}

}  // namespace kelvane

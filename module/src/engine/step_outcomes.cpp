/*
 * Turns a driver's write or read result into either progress through the bytes still to send or
 * the request machine's next action. Socket failures, reader failures and finished reads each go
 * to their own machine call.
 */
#include "engine/step_outcomes.hpp"

namespace kelvane {

std::optional<StepFailure> wrote(std::string_view& rest, std::size_t n) {
    // Zero bytes taken would leave `rest` unchanged, so it is reported as a failure and the caller
    // does not retry forever.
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
        // A timeout keeps only its flag; any other socket error is classified into the reply's
        // error kind.
        if (failure.timed_out) return machine.reply_failed(ReplyFailure{true, {}});
        return machine.reply_failed(ReplyFailure{false, classify_io_error(std::move(failure.io))});
    }
    if (io.value() == ReadStatus::Failed) return machine.reply_failed(ReplyFailure{false, reader.error()});
    return machine.reply(reader.take_data());
}

}  // namespace kelvane

/*
 * Turns each outcome a driver reports into the next action of one request. phase_ records the
 * action it answered last, and every resume method first checks that the outcome fits that phase;
 * answer and answer_io set the phase and the action together. done() follows the successful path,
 * and failed, auth_status, reply and reply_failed branch from it. A failure goes through fail_open
 * or fail_exchange, which store error_ and reach retry_or_give_up once the pool's lock is
 * released. Within the retry limit that method restarts from start(), after an optional sleep;
 * take_result then yields data_ or the stored error.
 */
#include "core/request_machine.hpp"

#include "core/backoff.hpp"
#include "core/framing.hpp"
#include "core/wire.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvane {
namespace {

// The messages of the engine's own failures.
constexpr const char* kConnectTimeout = "Connect timeout";
// The two ...Prefix texts are completed with a further text (the I/O error's display, the server's
// status); the others are whole messages.
constexpr const char* kConnectErrorPrefix = "Connect error: ";
constexpr const char* kAuthWriteTimeout = "Auth write timeout";
constexpr const char* kAuthReadTimeout = "Auth read timeout";
constexpr const char* kAuthFailedPrefix = "Auth failed: ";
constexpr const char* kWriteTimeout = "Write timeout";
constexpr const char* kReadTimeout = "Read timeout";

// A driver that resumes the machine with an outcome its last action cannot have is broken: going on could return
// an empty reply as a success, so the process ends here, as for every broken invariant of the module.
void expect_phase(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "kelvane: internal fault: request machine %s\n", what);
    std::abort();
}

// The error of a failed step, by the engine's rules.
ClientError connect_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kConnectTimeout};
    return {ErrorKind::Connection, kConnectErrorPrefix + io_error_display(failure.io)};
}

// Unlike a connect failure, a failure here that is not a timeout carries only the I/O error's
// text, with no prefix, as do the read and write failures below.
ClientError auth_write_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kAuthWriteTimeout};
    return {ErrorKind::Connection, io_error_display(failure.io)};
}

ClientError auth_read_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kAuthReadTimeout};
    return {ErrorKind::Connection, io_error_display(failure.io)};
}

ClientError auth_status_failure(std::string_view status) {
    // The status is copied into the message, so its view need not outlive the call: a status of
    // "denied" gives "Auth failed: denied".
    return {ErrorKind::Authentication, kAuthFailedPrefix + std::string(status)};
}

ClientError write_failure(StepFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kWriteTimeout};
    return {ErrorKind::Connection, io_error_display(failure.io)};
}

// The reader's own kind survives only as the prefix of the message.
ClientError read_failure(ReplyFailure failure) {
    if (failure.timed_out) return {ErrorKind::Timeout, kReadTimeout};
    return {ErrorKind::Connection, client_error_display(failure.error)};
}

}  // namespace

RequestMachine::RequestMachine(RequestSettings settings, std::string_view message, WallClock clock)
    : settings_(std::move(settings)), clock_(clock), framed_(frame_message(message)) {}

RequestAction RequestMachine::answer(Phase phase, RequestStep step) {
    phase_ = phase;
    return RequestAction{step, {}, {}, {}};
}

// `bytes` only ever gets views into members (auth_packet_, framed_), which keeps them valid until
// the machine is resumed.
RequestAction RequestMachine::answer_io(Phase phase, RequestStep step, Limit limit, std::string_view bytes) {
    phase_ = phase;
    return RequestAction{step, limit, bytes, {}};
}

// Every attempt begins here, retries included (after_sleep and DropThenRestart return to it), so
// each attempt takes the pool's lock anew.
RequestAction RequestMachine::start() { return answer(Phase::Lock, RequestStep::LockPool); }

RequestAction RequestMachine::done() {
    switch (phase_) {
    case Phase::Lock: return answer(Phase::Take, RequestStep::TakeIdle);
    case Phase::Connect:
        // From here on the connection counts as in use, so a failed authentication drops it in
        // fail_open.
        has_connection_ = true;
        if (settings_.password) {
            // The packet is kept in a member so the action's view stays valid; authentication runs
            // while the pool's lock is still held.
            auth_packet_ = PacketPlan::auth(*settings_.password).to_string();  // written with nothing after it
            return answer_io(Phase::WriteAuth, RequestStep::WriteAuth, settings_.open_limit, auth_packet_);
        }
        return answer(Phase::UnlockThenWrite, RequestStep::UnlockPool);
    case Phase::WriteAuth: return answer_io(Phase::ReadAuth, RequestStep::ReadAuth, settings_.open_limit);
    case Phase::UnlockThenWrite:
        return answer_io(Phase::WriteRequest, RequestStep::WriteRequest, settings_.exchange_limit, framed_);
    case Phase::WriteRequest: return answer_io(Phase::ReadReply, RequestStep::ReadReply, settings_.exchange_limit);
    case Phase::UnlockThenRetry: return retry_or_give_up();
    case Phase::UnlockThenFinish: return answer(Phase::Finished, RequestStep::Finish);
    case Phase::DropThenUnlock: has_connection_ = false; return answer(Phase::UnlockThenRetry, RequestStep::UnlockPool);
    case Phase::DropThenFinish: has_connection_ = false; return answer(Phase::Finished, RequestStep::Finish);
    case Phase::DropThenRestart: has_connection_ = false; return start();
    case Phase::LockToReturn: return answer(Phase::Return, RequestStep::ReturnToPool);
    case Phase::Return: has_connection_ = false; return answer(Phase::UnlockThenFinish, RequestStep::UnlockPool);
    case Phase::LockToEmpty: return answer(Phase::Empty, RequestStep::EmptyPool);
    case Phase::Empty: return answer(Phase::UnlockThenRetry, RequestStep::UnlockPool);
    case Phase::Sleep: return after_sleep();
    case Phase::Take:
    case Phase::ReadAuth:
    case Phase::ReadReply:
    case Phase::Finished: break;
    }
    expect_phase(false, "resumed with an outcome its last action cannot have");
    return answer(Phase::Finished, RequestStep::Finish);
}

RequestAction RequestMachine::took_idle(bool found) {
    expect_phase(phase_ == Phase::Take, "given a taken connection it did not ask for");
    // With nothing idle the machine connects within the open limit, and the pool's lock stays held
    // while it does.
    if (!found) return answer_io(Phase::Connect, RequestStep::Connect, settings_.open_limit);
    // A pooled connection is used without any test of whether the server still holds it open.
    has_connection_ = true;
    return answer(Phase::UnlockThenWrite, RequestStep::UnlockPool);
}

// Only Connect, WriteAuth, ReadAuth and WriteRequest report here; a ReadReply failure arrives
// through reply_failed with the reader's own error.
RequestAction RequestMachine::failed(StepFailure failure) {
    switch (phase_) {
    case Phase::Connect: return fail_open(connect_failure(std::move(failure)));
    case Phase::WriteAuth: return fail_open(auth_write_failure(std::move(failure)));
    case Phase::ReadAuth: return fail_open(auth_read_failure(std::move(failure)));
    case Phase::WriteRequest: return fail_exchange(write_failure(std::move(failure)));
    case Phase::Lock:
    case Phase::Take:
    case Phase::ReadReply:
    case Phase::UnlockThenWrite:
    case Phase::UnlockThenRetry:
    case Phase::UnlockThenFinish:
    case Phase::DropThenUnlock:
    case Phase::DropThenFinish:
    case Phase::DropThenRestart:
    case Phase::LockToReturn:
    case Phase::Return:
    case Phase::LockToEmpty:
    case Phase::Empty:
    case Phase::Sleep:
    case Phase::Finished: break;
    }
    expect_phase(false, "told of a failure of a step that cannot fail");
    return answer(Phase::Finished, RequestStep::Finish);
}

RequestAction RequestMachine::auth_status(std::string_view status) {
    expect_phase(phase_ == Phase::ReadAuth, "given a status it did not ask for");
    // The trimmed status must be exactly "ok"; any other status, "OK" or "" included, fails
    // opening with an Authentication error.
    if (status != "ok") return fail_open(auth_status_failure(status));
    auth_packet_ = {};
    return answer(Phase::UnlockThenWrite, RequestStep::UnlockPool);
}

RequestAction RequestMachine::reply(std::string data) {
    expect_phase(phase_ == Phase::ReadReply, "given a reply it did not ask for");
    data_ = std::move(data);
    return answer(Phase::LockToReturn, RequestStep::LockPool);
}

RequestAction RequestMachine::reply_failed(ReplyFailure failure) {
    expect_phase(phase_ == Phase::ReadReply, "given a reply's failure it did not ask for");
    return fail_exchange(read_failure(std::move(failure)));
}

// The pool stays untouched; a connection that failed its authentication never enters it. The lock is released
// whether opening succeeded or failed.
RequestAction RequestMachine::fail_open(ClientError error) {
    error_ = std::move(error);
    // This is true here when Connect succeeded and authentication then failed, so that connection
    // is dropped before the unlock.
    if (has_connection_) return answer(Phase::DropThenUnlock, RequestStep::DropConnection);
    return answer(Phase::UnlockThenRetry, RequestStep::UnlockPool);
}

// A failure on an established connection empties the pool first: its other idle connections are probably as stale.
RequestAction RequestMachine::fail_exchange(ClientError error) {
    error_ = std::move(error);
    // error_ is overwritten by each failure, so the error reported is the last attempt's; the
    // connection in use stays until after_sleep or the give-up path drops it.
    return answer(Phase::LockToEmpty, RequestStep::LockPool);
}

RequestAction RequestMachine::retry_or_give_up() {
    // attempt_ counts failed attempts. With max_retries 2, the first and second failures retry and
    // the third (attempt_ 3) gives up, three attempts in all.
    ++attempt_;
    if (attempt_ > settings_.retry.max_retries) {
        if (has_connection_) return answer(Phase::DropThenFinish, RequestStep::DropConnection);
        return answer(Phase::Finished, RequestStep::Finish);
    }
    // The delay's inputs are the attempt number, the policy's base and cap, and the sub-second
    // nanoseconds of the clock.
    const double seconds = backoff_delay(attempt_, settings_.retry.backoff_base, settings_.retry.backoff_cap,
                                         subsecond_nanos(clock_()));
    // A delay of zero or less skips the Sleep step; phase_ is set by hand because answer cannot
    // carry a delay.
    if (seconds > 0) {
        phase_ = Phase::Sleep;
        return RequestAction{RequestStep::Sleep,
                             {},
                             {},
                             std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::duration<double>(seconds))};
    }
    return after_sleep();
}

// The connection of the failed attempt is destroyed only now, after the delay.
RequestAction RequestMachine::after_sleep() {
    if (has_connection_) return answer(Phase::DropThenRestart, RequestStep::DropConnection);
    return start();
}

RequestResult RequestMachine::take_result() {
    expect_phase(phase_ == Phase::Finished, "asked for its result before it finished");
    // Only the give-up path raises attempt_ above max_retries, so a success after retries still
    // returns data_. With max_retries 0, the first failure makes attempt_ 1 and returns error_.
    if (attempt_ > settings_.retry.max_retries) return unexpected(std::move(error_));
    return std::move(data_);
}

}  // namespace kelvane

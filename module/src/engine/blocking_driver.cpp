// The blocking driver of the request machine: every action on the calling thread, each network wait bounded by the
// step's deadline.
#include "core/read_loop.hpp"
#include "engine/pool_side.hpp"
#include "engine/request_engine.hpp"
#include "engine/socket.hpp"
#include "engine/step_outcomes.hpp"

#include <algorithm>
#include <thread>

namespace kelvane {

namespace {

// One limit covers the lookup and every address tried; the lookup itself cannot be abandoned, but its time counts.
StepResult<Socket> connect(const PoolState& pool, Deadline deadline, WaitInterrupt* interrupt) {
    // A failed lookup is passed through unchanged.
    auto addresses = lookup_address(pool.host, pool.port);
    if (!addresses) return unexpected(std::move(addresses).error());
    // Checked once before any attempt, so a lookup that used up the limit reports a timeout
    // without opening a socket.
    if (deadline && Clock::now() >= *deadline) return unexpected(StepFailure{true, {}});
    // With an empty address list the loop never runs and this no-address failure is what the
    // caller gets.
    StepFailure last{false, IoError::with_text(IoErrorKind::Other, kNoAddressText)};
    for (std::size_t i = 0; i < addresses.value().size(); ++i) {
        auto connected = connect_address(addresses.value()[i], deadline, interrupt);
        if (connected) return connected;
        last = std::move(connected).error();
        // A timeout ends the loop because the same deadline covers every later address, and a
        // given-up interrupt ends it too; any other failure moves on, and only the last one is
        // reported.
        if (last.timed_out || (interrupt && interrupt->given_up())) break;
    }
    return unexpected(std::move(last));
}

StepResult<Unit> write_all(PooledConnection& connection, std::string_view bytes, Deadline deadline,
                           WaitInterrupt* interrupt) {
    while (!bytes.empty()) {
        auto sent = send_some(connection.native(), bytes, deadline, interrupt);
        if (!sent) return unexpected(std::move(sent).error());
        // wrote either yields a failure, which ends the write, or lets the loop continue with what
        // remains of bytes.
        if (auto failure = wrote(bytes, sent.value())) return unexpected(std::move(*failure));
    }
    return Unit{};
}

template <class Reader>
StepResult<ReadStatus> read(Reader& reader, PooledConnection& connection, Deadline deadline, WaitInterrupt* interrupt) {
    ReadLoop<Reader> loop(reader, connection.buffer);
    for (;;) {
        // Bytes already in the connection's buffer are parsed before anything is received.
        const ReadStatus status = loop.advance();
        // Done and Failed both come back as values; only socket failures take the error side, and
        // the after_*_read helpers judge the reader's state.
        if (status != ReadStatus::NeedMore) return status;
        auto got = receive_some(connection.native(), loop.space(), deadline, interrupt);
        if (!got) return unexpected(std::move(got).error());
        loop.arrived(got.value());
    }
}

RequestResult abandoned() { return unexpected(ClientError{ErrorKind::Other, "request abandoned"}); }

// The back-off, in slices when an interrupt wants to be asked.
void sleep(Clock::duration delay, WaitInterrupt* interrupt) {
    // Without an interrupt there is nothing to ask, so one uninterrupted sleep covers the whole
    // delay.
    if (interrupt == nullptr) {
        std::this_thread::sleep_for(delay);
        return;
    }
    const auto end = Clock::now() + delay;
    // Each slice is at most kInterval and check() runs before each one, so a delay three intervals
    // long sleeps in up to three slices and stops early once check() returns true.
    for (auto now = Clock::now(); now < end && !interrupt->check(); now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, WaitInterrupt::kInterval));
    }
}

}  // namespace

RequestResult execute_request_blocking(const ClientConfig& config, std::string message, WaitInterrupt* interrupt) {
    RequestMachine machine(request_settings(config), message);
    // The message is not used again after the machine is built; clearing it lets its storage go.
    message = {};
    PoolSide side(*config.pool);
    for (RequestAction action = machine.start();;) {
        // The side performs the pool's own steps and hands back the next action; only when it
        // returns nothing does the action need the switch below.
        if (auto next = side.carry_out(machine, action)) {
            action = *next;
            continue;
        }
        // Each action gets a fresh deadline from its own limit, so retries and later steps do not
        // share one budget.
        const Deadline deadline = deadline_after(action.limit);
        switch (action.step) {
        case RequestStep::LockPool:
            // A lock that could not be taken means the interrupt gave up, so the request is
            // abandoned rather than failed.
            if (!side.pool().lock.lock_blocking(interrupt)) return abandoned();
            side.locked();
            action = machine.done();
            break;
        case RequestStep::Connect: {
            auto connected = connect(side.pool(), deadline, interrupt);
            if (!connected) {
                action = machine.failed(std::move(connected).error());
                break;
            }
            // The new connection goes into the side so later writes, reads and the pool's steps
            // all work on it.
            side.connection() = std::make_unique<PooledConnection>(std::move(connected).value());
            action = machine.done();
            break;
        }
        case RequestStep::WriteAuth:
        case RequestStep::WriteRequest: {
            auto written = write_all(*side.connection(), action.bytes, deadline, interrupt);
            action = written ? machine.done() : machine.failed(std::move(written).error());
            break;
        }
        case RequestStep::ReadAuth: {
            AuthReplyReader reader;
            auto io = read(reader, *side.connection(), deadline, interrupt);
            action = after_auth_read(machine, reader, std::move(io));
            break;
        }
        case RequestStep::ReadReply: {
            ReplyReader reader;
            auto io = read(reader, *side.connection(), deadline, interrupt);
            action = after_reply_read(machine, reader, std::move(io));
            break;
        }
        case RequestStep::Sleep:
            sleep(action.delay, interrupt);
            action = machine.done();
            break;
        // The only return that hands back the machine's own result.
        case RequestStep::Finish: return machine.take_result();
        case RequestStep::TakeIdle:
        case RequestStep::UnlockPool:
        case RequestStep::ReturnToPool:
        case RequestStep::EmptyPool:
        case RequestStep::DropConnection: break;  // the pool's steps, carried out above
        }
        // The side's destructor closes the connection in use and releases the pool's lock.
        if (interrupt && interrupt->given_up()) return abandoned();
    }
}

void close_pool_blocking(PoolState& pool, WaitInterrupt* interrupt) {
    // Declared outside the guarded block so the connections it receives are destroyed at function
    // exit, after the guard's scope has ended.
    std::vector<std::unique_ptr<PooledConnection>> doomed;
    pool.renew_if_forked();
    // If the interrupt gives up while waiting for the lock, the idle connections are left in the
    // pool.
    if (!pool.lock.lock_blocking(interrupt)) return;
    {
        PoolLockGuard guard(pool.lock);
        doomed = take_all_idle_locked(pool);
    }
    // Sockets close here, after the lock is free again.
}

}  // namespace kelvane

#pragma once
// The decisions of one request, as a state machine that does no I/O. A driver asks it for the first action, carries
// the action out (on a socket, the pool, a timer) and resumes the machine with the outcome, which answers with the
// next action, until it says Finish. Both drivers, the blocking one and the asynchronous one, run this one machine;
// so the order of pool, connection, authentication, retry and back-off steps is decided here alone, and tested here
// without sockets or clocks.
//
// The phases (what the machine waits for) and the outcomes that lead from one to the next, done() where none is
// named. Each phase has asked for the step of its name: Lock and LockTo... for LockPool, UnlockThen... for UnlockPool,
// DropThen... for DropConnection, Take for TakeIdle, Return for ReturnToPool, Empty for EmptyPool, Finished for
// Finish, the others for the step of the same name. The pool's lock is held from a Lock phase to the next
// UnlockThen... one.
//
//   start --> Lock
//              |
//              v
//             Take --none--> Connect --password--> WriteAuth --> ReadAuth -------.
//              |              |    |                  |            |             |
//            found   no password  failed            failed     failed, or a     "ok"
//              |              |    |                  v       status not "ok"    |
//              |              |    |            DropThenUnlock <---'             |
//              v              |    |                  |                          |
//        UnlockThenWrite <----'----|------------------|--------------------------'
//              |                   v                  |
//              |             UnlockThenRetry <--------'--------------------------.
//              v                                                                 |
//         WriteRequest --failed--> LockToEmpty --> Empty ------------------------'
//              |                      ^
//              v                      |
//          ReadReply ----failed-------'
//              |
//            reply
//              v
//         LockToReturn --> Return --> UnlockThenFinish --> Finished
//
//   UnlockThenRetry --attempts used up--> DropThenFinish* --> Finished
//                   --delay > 0---------> Sleep --> DropThenRestart* --> Lock
//                   --no delay----------> DropThenRestart* --> Lock
//
//   * only with a connection in use (that of a failed exchange, kept through the delay); without one the phase after
//     it follows at once.

#include "core/backoff.hpp"
#include "core/client_error.hpp"
#include "core/deadline.hpp"
#include "core/step_failure.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

struct RequestSettings {
    Limit open_limit;                          // the connect and each authentication step
    Limit exchange_limit;                      // the request write and the whole reply read
    std::optional<std::string_view> password;  // present: every new connection authenticates, also with ""
    RetryPolicy retry;
};

// The wall clock whose sub-second part randomises the back-off; tests pass a fixed one.
using WallClock = std::chrono::system_clock::time_point (*)();

enum class RequestStep : std::uint8_t {
    LockPool,        // wait for the pool's lock
    TakeIdle,        // (lock held) take the newest idle connection, if any: resume with took_idle
    UnlockPool,      // release the pool's lock
    Connect,         // (lock held) open a new connection to the pool's address, within `limit`
    WriteAuth,       // write `bytes` (the authentication packet) within `limit`
    ReadAuth,        // read the authentication reply within `limit`: resume with auth_status
    WriteRequest,    // write `bytes` (the message and its "\r\n") within `limit`
    ReadReply,       // read one reply within `limit`: resume with reply or reply_failed
    ReturnToPool,    // (lock held) push the connection in use onto the idle list
    EmptyPool,       // (lock held) take every idle connection off the list; they close once the lock is free
    DropConnection,  // destroy the connection in use
    Sleep,           // wait `delay` before the next attempt
    Finish,          // the request is over: take_result
};

struct RequestAction {
    RequestStep step = RequestStep::Finish;
    Limit limit;                       // Connect, WriteAuth, ReadAuth, WriteRequest, ReadReply
    std::string_view bytes;            // WriteAuth, WriteRequest: valid until the machine is resumed
    std::chrono::nanoseconds delay{};  // Sleep
};

class RequestMachine {
public:
    RequestMachine(RequestSettings settings, std::string_view message,
                   WallClock clock = &std::chrono::system_clock::now);

    RequestAction start();

    // The action succeeded (LockPool, UnlockPool, Connect, WriteAuth, WriteRequest, ReturnToPool, EmptyPool,
    // DropConnection, Sleep).
    RequestAction done();
    // TakeIdle: whether an idle connection was taken.
    RequestAction took_idle(bool found);
    // Connect, WriteAuth, ReadAuth or WriteRequest failed.
    RequestAction failed(StepFailure failure);
    // ReadAuth read a status (trimmed).
    RequestAction auth_status(std::string_view status);
    // ReadReply: the reply's data, or the reader's failure.
    RequestAction reply(std::string data);
    RequestAction reply_failed(ReplyFailure failure);

    // After Finish: the reply's data or the error of the last attempt.
    RequestResult take_result();

private:
    // What the machine waits for: the action it answered last, and what follows it (drawn at the top of this file).
    enum class Phase : std::uint8_t {
        Lock,
        Take,
        Connect,
        WriteAuth,
        ReadAuth,
        WriteRequest,
        ReadReply,
        UnlockThenWrite,
        UnlockThenRetry,
        UnlockThenFinish,
        DropThenUnlock,
        DropThenFinish,
        DropThenRestart,
        LockToReturn,
        Return,
        LockToEmpty,
        Empty,
        Sleep,
        Finished,
    };

    RequestAction answer(Phase phase, RequestStep step);
    RequestAction answer_io(Phase phase, RequestStep step, Limit limit, std::string_view bytes = {});
    RequestAction fail_open(ClientError error);      // a failure while the pool's lock is held for a new connection
    RequestAction fail_exchange(ClientError error);  // a failure on an established connection
    RequestAction retry_or_give_up();
    RequestAction after_sleep();

    RequestSettings settings_;
    WallClock clock_;
    std::string framed_;  // the message and its "\r\n", sent again in full by each attempt
    std::string auth_packet_;
    Phase phase_ = Phase::Lock;
    std::int32_t attempt_ = 0;
    bool has_connection_ = false;
    ClientError error_{ErrorKind::Connection, {}};
    std::string data_;
};

}  // namespace kelvane

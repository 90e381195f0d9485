// The request machine's decisions, step by step, without sockets, threads or clocks: a scripted driver answers
// each action and records it.
#include "core/request_machine.hpp"

#include "backoff_zero.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvane {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The wall clock at a whole second: r = 1013904223 / 2^32 for every delay.
std::chrono::system_clock::time_point clock_at_whole_second() {
    // A fixed time, so the delays in every trace below are the same on each run; RequestBackoff
    // checks them.
    return std::chrono::system_clock::time_point(seconds(1'700'000'000));
}

// The one sub-second value for which the generator gives 0, and so no delay at all.
std::chrono::system_clock::time_point clock_at_zero_delay() {
    // DelaysFollowTheInjectedClock uses this clock to check that a delay of 0 skips the sleep
    // step.
    return std::chrono::system_clock::time_point(seconds(1'700'000'000) + nanoseconds(testing::kZeroDelayNanos));
}

// The first field false marks an I/O failure carrying an error text; timed_out sets it true with
// no error, which the machine reports as a Timeout with the step's own message.
StepFailure io(std::string text) { return StepFailure{false, IoError::with_text(IoErrorKind::Other, std::move(text))}; }
StepFailure timed_out() { return StepFailure{true, {}}; }
// A reply failure that is not a time-out, carrying the reader's kind and message; the machine
// turns these into a Connection error prefixed with the kind's name, e.g. "ConnectionError: early
// eof" or "AuthenticationError: Authentication required".
ReplyFailure reader_error(ErrorKind kind, std::string message) {
    return ReplyFailure{false, {kind, std::move(message)}};
}

// The answers of the driver, in the order the machine asks for them; an empty queue gives the success answer.
struct Script {
    std::deque<bool> idle = {};                                          // TakeIdle: default none
    std::deque<std::optional<StepFailure>> connects = {};                // default: connected
    std::deque<std::optional<StepFailure>> auth_writes = {};             // default: written
    // A string is the status the server sent: "ok" lets the connection through, while any other
    // text, even an empty one, fails with "Auth failed: " followed by that text.
    std::deque<std::variant<std::string, StepFailure>> auth_reads = {};  // default: "ok"
    std::deque<std::optional<StepFailure>> writes = {};                  // default: written
    std::deque<std::variant<std::string, ReplyFailure>> replies = {};    // default: "data"
};

struct Trace {
    std::string steps;  // the actions, space-separated
    RequestResult result;
    // Each Sleep's delay, in order; a back-off of 0 adds nothing here because the machine then
    // asks for no Sleep.
    std::vector<nanoseconds> sleeps;
    std::vector<std::string> written;
    std::vector<Limit> limits;  // of the network steps, in order
};

// Takes the next scripted answer off the front, or the success answer once the script has run out.
template <class T>
T next(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

// Open and exchange limits differ, 7 s and 9 s, so RequestLimits can tell which one a step
// received. Without a password the auth steps never occur; max_retries 3 allows 4 attempts.
RequestSettings settings(std::optional<std::string_view> password = std::nullopt, std::int32_t max_retries = 3) {
    RequestSettings s;
    s.open_limit = seconds(7);
    s.exchange_limit = seconds(9);
    s.password = password;
    s.retry.max_retries = max_retries;
    return s;
}

// Runs one request to Finish, answering each action from the script and checking the lock rules:
// locked at most once, taking, connecting, returning and emptying only under the lock, and
// writing, sleeping and finishing without it.
Trace drive(RequestSettings s, Script script, WallClock clock = &clock_at_whole_second) {
    // The machine sends "msg" with "\r\n" added, as RequestBytes shows.
    RequestMachine machine(std::move(s), "msg", clock);
    Trace run;
    // Mirrors whether the machine holds the pool's lock, from the LockPool and UnlockPool actions
    // it asked for.
    bool locked = false;
    auto note = [&](const char* word) { run.steps += run.steps.empty() ? word : std::string(" ") + word; };
    // Each answer hands back the machine's next action, so the loop runs until Finish returns.
    for (RequestAction a = machine.start();;) {
        switch (a.step) {
        case RequestStep::LockPool:
            EXPECT_FALSE(locked) << "locked twice";
            locked = true;
            note("lock");
            a = machine.done();
            break;
        case RequestStep::UnlockPool:
            EXPECT_TRUE(locked) << "unlocked a free lock";
            locked = false;
            note("unlock");
            a = machine.done();
            break;
        case RequestStep::TakeIdle: {
            EXPECT_TRUE(locked);
            // No idle connection by default, so the machine goes on to connect.
            const bool found = next(script.idle, false);
            note(found ? "take:idle" : "take");
            a = machine.took_idle(found);
            break;
        }
        case RequestStep::Connect: {
            EXPECT_TRUE(locked) << "a new connection is opened under the pool's lock";
            note("connect");
            // Every network step records its limit, in order, for RequestLimits.
            run.limits.push_back(a.limit);
            auto failure = next(script.connects, std::optional<StepFailure>{});
            // A scripted failure is reported with failed(), anything else with done().
            a = failure ? machine.failed(*failure) : machine.done();
            break;
        }
        case RequestStep::WriteAuth: {
            note("auth-write");
            run.limits.push_back(a.limit);
            run.written.emplace_back(a.bytes);
            auto failure = next(script.auth_writes, std::optional<StepFailure>{});
            a = failure ? machine.failed(*failure) : machine.done();
            break;
        }
        case RequestStep::ReadAuth: {
            note("auth-read");
            run.limits.push_back(a.limit);
            auto answer = next(script.auth_reads, std::variant<std::string, StepFailure>{"ok"});
            if (auto* status = std::get_if<std::string>(&answer)) {
                // A status string goes through auth_status, which decides between going on and
                // refusing the connection.
                a = machine.auth_status(*status);
            } else {
                a = machine.failed(std::get<StepFailure>(answer));
            }
            break;
        }
        case RequestStep::WriteRequest: {
            EXPECT_FALSE(locked) << "a request is written without the pool's lock";
            note("write");
            run.limits.push_back(a.limit);
            run.written.emplace_back(a.bytes);
            auto failure = next(script.writes, std::optional<StepFailure>{});
            a = failure ? machine.failed(*failure) : machine.done();
            break;
        }
        case RequestStep::ReadReply: {
            note("read");
            run.limits.push_back(a.limit);
            auto answer = next(script.replies, std::variant<std::string, ReplyFailure>{"data"});
            if (auto* data = std::get_if<std::string>(&answer)) {
                a = machine.reply(*data);
            } else {
                // Reader failures have their own entry point, reply_failed, separate from failed()
                // used for the socket steps.
                a = machine.reply_failed(std::get<ReplyFailure>(answer));
            }
            break;
        }
        case RequestStep::ReturnToPool:
            EXPECT_TRUE(locked);
            note("return");
            a = machine.done();
            break;
        case RequestStep::EmptyPool:
            EXPECT_TRUE(locked);
            note("empty");
            a = machine.done();
            break;
        // A drop may come with the lock held or not: a refused password drops before unlocking, a
        // stale connection after the sleep.
        case RequestStep::DropConnection:
            note("drop");
            a = machine.done();
            break;
        case RequestStep::Sleep:
            EXPECT_FALSE(locked) << "the back-off holds no lock";
            note("sleep");
            // Only the delay is recorded; the driver never really waits.
            run.sleeps.push_back(a.delay);
            a = machine.done();
            break;
        case RequestStep::Finish:
            EXPECT_FALSE(locked) << "finished with the pool's lock held";
            note("finish");
            // take_result is called only after Finish; calling it earlier ends the process, as the
            // death test shows.
            run.result = machine.take_result();
            return run;
        }
        // A guard against a machine that never finishes: the longest expected trace is a few
        // hundred characters, so 2000 means it is looping.
        if (run.steps.size() > 2000) {
            ADD_FAILURE() << "the machine does not finish: " << run.steps;
            return run;
        }
    }
}

// E.g. repeat("a", "s", 3) gives "a s a s a": the separator goes only between attempts.
std::string repeat(const std::string& attempt, const std::string& between, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? " " + between + " " : "") + attempt;
    return out;
}

// Opening a new connection with no password: unlock comes right after connect.
const std::string kFresh = "lock take connect unlock";
// A good exchange, after which the connection goes back to the pool under the lock.
const std::string kSuccess = "write read lock return unlock finish";

struct SequenceCase {
    const char* name;
    RequestSettings settings;
    Script script;
    std::string steps;
    std::optional<ClientError> error;  // absent: the reply "data"
};

class RequestSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RequestSequence, ActionsAndResult) {
    const SequenceCase& c = GetParam();
    Trace run = drive(c.settings, c.script);
    EXPECT_EQ(run.steps, c.steps);
    if (c.error) {
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error().kind, c.error->kind);
        EXPECT_EQ(run.result.error().message, c.error->message);
    } else {
        // Shows the unexpected error's message when the request failed.
        ASSERT_TRUE(run.result.has_value()) << run.result.error().message;
        EXPECT_EQ(run.result.value(), "data");
    }
}

// Same words as kFresh: a failed connect gives up the lock and ends the attempt.
const std::string kOpenFailed = "lock take connect unlock";
// A NOAUTH reply empties the pool under the lock before the attempt ends.
const std::string kNoauth = "lock take connect unlock write read lock empty unlock";
// The refused connection is dropped while the lock is still held, and the pool is left as it was.
const std::string kRefusedPassword = "lock take connect auth-write auth-read drop unlock";

// Across the cases: max_retries 3 gives four attempts with three back-offs between them; a failure
// on an established connection empties the pool and drops that connection after the sleep; a
// NOAUTH reply on every attempt ends as a Connection error whose message starts
// "AuthenticationError: "; and an empty password still authenticates, as the new connection in
// WriteFailureEmptiesThePool shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestSequence,
    ::testing::Values(
        SequenceCase{"NewConnection", settings(), {}, kFresh + " " + kSuccess, {}},
        SequenceCase{"IdleConnectionIsReusedWithoutConnecting",
                     settings(),
                     {.idle = {true}},
                     "lock take:idle unlock " + kSuccess,
                     {}},
        SequenceCase{"NewConnectionAuthenticatesUnderTheLock",
                     settings("pw"),
                     {},
                     "lock take connect auth-write auth-read unlock " + kSuccess,
                     {}},
        SequenceCase{"IdleConnectionIsNotAuthenticatedAgain",
                     settings("pw"),
                     {.idle = {true}},
                     "lock take:idle unlock " + kSuccess,
                     {}},
        // 4 attempts, 3 delays; the pool is never emptied; the fourth attempt's error reaches the caller.
        SequenceCase{"RefusedConnection",
                     settings(),
                     {.connects = {io("first"), io("second"), io("third"), io("refused")}},
                     repeat(kOpenFailed, "sleep", 4) + " finish",
                     ClientError{ErrorKind::Connection, "Connect error: refused"}},
        // The stale connection's read sees the end of the stream: the pool is emptied, the connection dropped
        // after the delay, and the message goes out again on a new connection.
        SequenceCase{"StaleIdleConnection",
                     settings(),
                     {.idle = {true, false}, .replies = {reader_error(ErrorKind::Connection, "Invalid data length")}},
                     "lock take:idle unlock write read lock empty unlock sleep drop " + kFresh + " " + kSuccess,
                     {}},
        SequenceCase{"NoauthReplyEveryTime",
                     settings(),
                     {.replies = {reader_error(ErrorKind::Authentication, "Authentication required"),
                                  reader_error(ErrorKind::Authentication, "Authentication required"),
                                  reader_error(ErrorKind::Authentication, "Authentication required"),
                                  reader_error(ErrorKind::Authentication, "Authentication required")}},
                     repeat(kNoauth, "sleep drop", 4) + " drop finish",
                     ClientError{ErrorKind::Connection, "AuthenticationError: Authentication required"}},
        // Each attempt opens a new connection and drops it before letting go of the lock; the pool stays as it was.
        SequenceCase{"RefusedPassword",
                     settings("wrong"),
                     {.auth_reads = {"denied", "denied", "denied", "denied"}},
                     repeat(kRefusedPassword, "sleep", 4) + " finish",
                     ClientError{ErrorKind::Authentication, "Auth failed: denied"}},
        // An empty status (the server closed the connection) is refused like any other.
        SequenceCase{"EmptyAuthStatus",
                     settings("pw", 0),
                     {.auth_reads = {""}},
                     kRefusedPassword + " finish",
                     ClientError{ErrorKind::Authentication, "Auth failed: "}},
        SequenceCase{"SuccessAfterARetry",
                     settings(),
                     {.connects = {io("refused")}},
                     kOpenFailed + " sleep " + kFresh + " " + kSuccess,
                     {}},
        SequenceCase{"WriteFailureEmptiesThePool",
                     settings("", 1),
                     {.idle = {true}, .writes = {io("reset")}},
                     "lock take:idle unlock write lock empty unlock sleep drop "
                     "lock take connect auth-write auth-read unlock " +
                         kSuccess,
                     {}},
        SequenceCase{"NoRetries",
                     settings(std::nullopt, 0),
                     {.connects = {io("refused")}},
                     kOpenFailed + " finish",
                     ClientError{ErrorKind::Connection, "Connect error: refused"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each step's time limit, with no retry: its own message, and the pool emptied only for an established connection.
TEST(RequestTimeouts, EachStepHasItsOwnMessage) {
    struct Case {
        Script script;
        const char* message;
        std::string steps;
    };
    // With the password set, a new connection is opened and authenticated, then the lock is
    // released, before the request is written.
    const std::string opened = "lock take connect auth-write auth-read unlock";
    const Case cases[] = {
        {{.connects = {timed_out()}}, "Connect timeout", "lock take connect unlock finish"},
        {{.auth_writes = {timed_out()}}, "Auth write timeout", "lock take connect auth-write drop unlock finish"},
        {{.auth_reads = {timed_out()}}, "Auth read timeout", kRefusedPassword + " finish"},
        {{.writes = {timed_out()}}, "Write timeout", opened + " write lock empty unlock drop finish"},
        {{.replies = {ReplyFailure{true, {}}}}, "Read timeout", opened + " write read lock empty unlock drop finish"},
    };
    // With a password and no retries, each scripted time-out is the first failure and ends the
    // request; connect and auth time-outs leave the pool alone, while write and read time-outs
    // empty it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Trace run = drive(settings("pw", 0), c.script);
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error().kind, ErrorKind::Timeout);
        EXPECT_EQ(run.result.error().message, c.message);
        EXPECT_EQ(run.steps, c.steps);
    }
}

// Socket errors of each step: the connect's carry a prefix, the reply reader's keep their kind only as a prefix.
TEST(RequestErrors, StepErrorsBecomeTheEnginesMessages) {
    struct Case {
        const char* step;
        Script script;
        ErrorKind kind;
        const char* message;
    };
    // Only the connect error gains a prefix; auth and write socket errors keep their text as is.
    // Reader failures become Connection errors prefixed with their kind's name, so a reader
    // time-out is not reported as a Timeout.
    const Case cases[] = {
        {"connect", {.connects = {io("refused")}}, ErrorKind::Connection, "Connect error: refused"},
        {"auth-write", {.auth_writes = {io("reset")}}, ErrorKind::Connection, "reset"},
        {"auth-read",
         {.auth_reads = {io("stream did not contain valid UTF-8")}},
         ErrorKind::Connection,
         "stream did not contain valid UTF-8"},
        {"write",
         {.writes = {StepFailure{false, IoError::bare(IoErrorKind::WriteZero)}}},
         ErrorKind::Connection,
         "write zero"},
        {"read (reader)",
         {.replies = {reader_error(ErrorKind::Connection, "early eof")}},
         ErrorKind::Connection,
         "ConnectionError: early eof"},
        {"read (socket time-out)",
         {.replies = {reader_error(ErrorKind::Timeout, "timed out")}},
         ErrorKind::Connection,
         "TimeoutError: timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Trace run = drive(settings("pw", 0), c.script);
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error().kind, c.kind);
        EXPECT_EQ(run.result.error().message, c.message);
    }
}

TEST(RequestLimits, OpeningStepsUseThePoolsLimitTheExchangeTheClients) {
    Trace run = drive(settings("pw"), {});
    // With a password, connect, auth-write and auth-read take the open limit of 7 s, while write
    // and read take the exchange limit of 9 s.
    const std::vector<Limit> expected = {seconds(7), seconds(7), seconds(7), seconds(9), seconds(9)};
    EXPECT_EQ(run.limits, expected);

    RequestSettings unlimited = settings("pw");
    // With both limits cleared, each of the five steps carries a default-constructed Limit.
    unlimited.open_limit.reset();
    unlimited.exchange_limit.reset();
    run = drive(unlimited, {});
    EXPECT_EQ(run.limits, std::vector<Limit>(5));
}

// Every attempt sends the whole message again with its "\r\n"; the authentication packet goes out as built.
TEST(RequestBytes, EveryAttemptSendsTheWholeMessage) {
    // The first attempt's read times out, so the second opens and authenticates a new connection;
    // the length in the packet is 3, the password's byte count in UTF-8, not its 2 characters.
    Trace run = drive(settings("s\xC3\xA9"), {.replies = {ReplyFailure{true, {}}}});
    const std::vector<std::string> expected = {"4\nauth\n3\ns\xC3\xA9\n\n", "msg\r\n", "4\nauth\n3\ns\xC3\xA9\n\n",
                                               "msg\r\n"};
    EXPECT_EQ(run.written, expected);
}

TEST(RequestBackoff, DelaysFollowTheInjectedClock) {
    Trace run = drive(settings(), {.connects = {io("a"), io("b"), io("c"), io("d")}});
    ASSERT_EQ(run.sleeps.size(), 3u);
    // The generator's value at a whole second, as a fraction of 2^32: about 0.2360680.
    const double r = 1013904223.0 / 4294967296.0;
    for (std::size_t i = 0; i < 3; ++i) {
        // Delay i is 2^(i+1)·r seconds: about 0.472, 0.944 and 1.888 s for the three back-offs.
        const double expected = std::pow(2.0, static_cast<double>(i + 1)) * r;
        // duration_cast truncates toward zero, so the machine's delays must round the same way to
        // match exactly.
        EXPECT_EQ(run.sleeps[i], std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(expected)));
    }

    // A delay of 0 retries at once, without a sleep.
    run = drive(settings(), {.connects = {io("a"), io("b"), io("c"), io("d")}}, &clock_at_zero_delay);
    EXPECT_TRUE(run.sleeps.empty());
    // Four failed attempts follow one another with no sleep between them.
    EXPECT_EQ(run.steps, kOpenFailed + " " + kOpenFailed + " " + kOpenFailed + " " + kOpenFailed + " finish");
}

// A driver that answers an action the machine did not ask for is broken; the machine must not read it as a success.
TEST(RequestMachineDeathTest, OutOfTurnOutcomesEndTheProcess) {
    // start() asks for LockPool; resume then answers some other action instead.
    const auto out_of_turn = [](auto resume) {
        RequestMachine machine(settings(), "msg", &clock_at_whole_second);
        machine.start();  // asks for the pool's lock
        resume(machine);
    };
    // Each out-of-turn answer must abort with "internal fault" in the output, instead of being
    // taken as the outcome of the step that was asked for.
    EXPECT_DEATH(out_of_turn([](RequestMachine& m) { m.reply("data"); }), "internal fault");
    EXPECT_DEATH(out_of_turn([](RequestMachine& m) { (void)m.take_result(); }), "internal fault");
    EXPECT_DEATH(out_of_turn([](RequestMachine& m) { m.failed(io("x")); }), "internal fault");
}

}  // namespace
}  // namespace kelvane

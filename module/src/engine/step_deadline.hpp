#pragma once
// Time limits of the asynchronous driver's steps. A step with a limit registers a StepDeadline with its worker's
// deadline list for as long as it runs; one timer per worker context watches the earliest deadline of the list. When
// a deadline passes, the step's pending socket operation is cancelled and the step counts as expired.
//
// A step that ends in time costs a link and an unlink: no timer of its own to arm and cancel, no system call and no
// thread wake-up. Steps of one client share a limit, so deadlines arrive in order and the timer is armed again only
// when it fires, about once per limit.
//
// No locks: the list, its timer and its steps are touched only by the one thread that runs the context (the rule of
// engine/runtime.hpp): the steps' coroutines and the timer's handler run there, and the context's shutdown, which
// drops both, comes after that thread has been joined.

#include "core/deadline.hpp"

#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <optional>

namespace kelvane {

class StepDeadline;

// One worker's list of running steps with a limit, earliest deadline first. An asio service of the worker's I/O
// context, so it lives exactly as long as the sockets and coroutines that use it.
class StepDeadlines final : public asio::execution_context::service {
public:
    using key_type = StepDeadlines;
    static asio::execution_context::id id;

    explicit StepDeadlines(asio::io_context& context);
    ~StepDeadlines() override;

    static StepDeadlines& of(asio::io_context& context) { return asio::use_service<StepDeadlines>(context); }

private:
    friend class StepDeadline;

    void shutdown() override;
    void link(StepDeadline& step);
    void unlink(StepDeadline& step) noexcept;
    void arm(Clock::time_point at);
    void on_timer(const asio::error_code& error);

    StepDeadline* head_ = nullptr;
    StepDeadline* tail_ = nullptr;
    std::optional<asio::steady_timer> timer_;
    std::optional<Clock::time_point> armed_at_;
};

// The limit of one step. Without a limit it does nothing. With one, it is on the worker's list from construction
// to destruction; operations on the guarded socket are started through start(), which cancels one at once when the
// limit ran out before it.
class StepDeadline {
public:
    StepDeadline(StepDeadlines& list, Limit limit);
    ~StepDeadline();
    StepDeadline(const StepDeadline&) = delete;
    StepDeadline& operator=(const StepDeadline&) = delete;

    // The socket whose operation an expiry cancels (null: none, as between the addresses a connect tries).
    void guard(asio::ip::tcp::socket* socket);

    bool expired();

    // Runs `initiate` (which starts one operation on the guarded socket); an expiry that came first cancels the
    // operation at once.
    template <class Initiate>
    void start(Initiate&& initiate) {
        std::forward<Initiate>(initiate)();
        if (expired_ && socket_) cancel();
    }

private:
    friend class StepDeadlines;

    void expire() noexcept;
    void cancel() noexcept;

    StepDeadlines* list_ = nullptr;  // null without a limit
    Clock::time_point deadline_{};
    StepDeadline* previous_ = nullptr;
    StepDeadline* next_ = nullptr;
    bool linked_ = false;
    bool expired_ = false;
    asio::ip::tcp::socket* socket_ = nullptr;
};

}  // namespace kelvane

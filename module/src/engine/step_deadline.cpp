#include "engine/step_deadline.hpp"

namespace kelvane {

asio::execution_context::id StepDeadlines::id;

StepDeadlines::StepDeadlines(asio::io_context& context)
    : asio::execution_context::service(context), timer_(std::in_place, context) {}

StepDeadlines::~StepDeadlines() = default;

// Runs first among the services that the context's sockets and timers use, while they still work, and after its
// worker has been joined: the timer goes, and with it its pending wait. Steps still on the list unlink themselves
// when their coroutines are destroyed.
void StepDeadlines::shutdown() {
    timer_.reset();
    armed_at_.reset();
}

void StepDeadlines::link(StepDeadline& step) {
    // Deadlines mostly arrive in order: search from the end.
    StepDeadline* after = tail_;
    while (after && after->deadline_ > step.deadline_) after = after->previous_;
    step.previous_ = after;
    step.next_ = after ? after->next_ : head_;
    (step.next_ ? step.next_->previous_ : tail_) = &step;
    (after ? after->next_ : head_) = &step;
    step.linked_ = true;
    if (!armed_at_ || step.deadline_ < *armed_at_) arm(step.deadline_);
}

void StepDeadlines::unlink(StepDeadline& step) noexcept {
    if (!step.linked_) return;
    (step.previous_ ? step.previous_->next_ : head_) = step.next_;
    (step.next_ ? step.next_->previous_ : tail_) = step.previous_;
    step.previous_ = step.next_ = nullptr;
    step.linked_ = false;
}

// A timer already armed for a later moment is moved earlier (its pending wait completes as aborted); otherwise it
// stays as it is and, when it fires, arms itself for the next deadline on the list.
void StepDeadlines::arm(Clock::time_point at) {
    if (!timer_) return;
    armed_at_ = at;
    timer_->expires_at(at);
    timer_->async_wait([this](const asio::error_code& error) { on_timer(error); });
}

void StepDeadlines::on_timer(const asio::error_code& error) {
    if (error == asio::error::operation_aborted) return;  // moved earlier, or shut down
    armed_at_.reset();
    const auto now = Clock::now();
    while (head_ && head_->deadline_ <= now) {
        StepDeadline* due = head_;
        head_ = due->next_;
        (head_ ? head_->previous_ : tail_) = nullptr;
        due->previous_ = due->next_ = nullptr;
        due->linked_ = false;
        due->expire();
    }
    if (head_) arm(head_->deadline_);
}

StepDeadline::StepDeadline(StepDeadlines& list, Limit limit) {
    if (!limit) return;
    list_ = &list;
    deadline_ = Clock::now() + *limit;
    list.link(*this);
}

StepDeadline::~StepDeadline() {
    if (list_) list_->unlink(*this);
}

void StepDeadline::guard(asio::ip::tcp::socket* socket) { socket_ = socket; }

bool StepDeadline::expired() { return expired_; }

void StepDeadline::expire() noexcept {
    expired_ = true;
    if (socket_) cancel();
}

void StepDeadline::cancel() noexcept {
    asio::error_code ignored;
    socket_->cancel(ignored);
}

}  // namespace kelvane

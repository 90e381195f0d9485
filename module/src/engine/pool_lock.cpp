#include "engine/pool_lock.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kelvane {

namespace {

// How long a blocking caller spins for a held lock before it parks: many pops and pushes of other callers, but far
// less than the opening of a connection or the wake-up of a parked thread.
constexpr auto kSpinFor = std::chrono::microseconds(20);

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Calls `attempt` until it succeeds or kSpinFor has passed; whether it succeeded.
template <class Attempt>
bool spin(Attempt attempt) {
    const auto until = PoolLock::Clock::now() + kSpinFor;
    for (int round = 1;; ++round) {
        if (attempt()) return true;
        cpu_relax();
        if (round % 32 == 0 && PoolLock::Clock::now() >= until) return false;
    }
}

}  // namespace

// Lives on the waiting thread's stack. grant() and retry() set its state and notify under its mutex, so the thread
// cannot return (and destroy the waiter) before they have let go of it.
struct PoolLock::BlockingWaiter final : Waiter {
    enum class State { Queued, Granted, Retry };

    void grant() override { settle(State::Granted); }
    void retry() override { settle(State::Retry); }
    bool takes_hand_off(Clock::time_point now) const override { return now - since >= kHandOffAfter; }
    void abandon() noexcept override {}

    enum class Outcome { Granted, Retry, Interrupted };

    // Parks until the waiter leaves the queue: handed the permit, woken to try again, or (with `interrupt`) taken off
    // the queue because the caller gave up.
    Outcome park(PoolLock& lock_of, WaitInterrupt* interrupt) {
        std::unique_lock lock(mutex);
        const auto settled = [&] { return state != State::Queued; };
        if (interrupt == nullptr) {
            ready.wait(lock, settled);
        } else {
            while (!ready.wait_for(lock, WaitInterrupt::kInterval, settled)) {
                lock.unlock();  // the caller's answer may take a while; a release must not wait for it
                const bool give_up = interrupt->check();
                if (give_up && lock_of.withdraw(this)) return Outcome::Interrupted;
                lock.lock();
                if (give_up) {
                    ready.wait(lock, settled);  // granted or woken meanwhile: it arrives now
                    break;
                }
            }
        }
        const Outcome outcome = state == State::Granted ? Outcome::Granted : Outcome::Retry;
        state = State::Queued;  // for the next round, should it go back into the queue
        return outcome;
    }

    void settle(State to) {
        std::lock_guard lock(mutex);
        state = to;
        ready.notify_one();
    }

    const Clock::time_point since = Clock::now();
    std::mutex mutex;
    std::condition_variable ready;
    State state = State::Queued;
};

PoolLock::~PoolLock() {
    for (Waiter* waiter : waiters_) waiter->abandon();
}

bool PoolLock::free_for_anyone_locked() const {
    return !held_ && (waiters_.empty() || !waiters_.front()->takes_hand_off(Clock::now()));
}

bool PoolLock::try_lock() {
    std::lock_guard lock(mutex_);
    if (!free_for_anyone_locked()) return false;
    held_ = true;
    return true;
}

bool PoolLock::acquire_or_enqueue(Waiter* waiter, bool again) {
    std::lock_guard lock(mutex_);
    // A waiter that was woken to try again goes before everyone still queued.
    if (again ? !held_ : free_for_anyone_locked()) {
        held_ = true;
        return true;
    }
    if (again) {
        waiters_.push_front(waiter);
    } else {
        waiters_.push_back(waiter);
    }
    return false;
}

bool PoolLock::withdraw(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    const auto queued = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (queued == waiters_.end()) return false;
    waiters_.erase(queued);
    return true;
}

bool PoolLock::take_if_free() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
}

bool PoolLock::lock_blocking(WaitInterrupt* interrupt) {
    if (spin([this] { return try_lock(); })) return true;
    BlockingWaiter waiter;
    for (bool again = false;; again = true) {
        if (acquire_or_enqueue(&waiter, again)) return true;
        switch (waiter.park(*this, interrupt)) {
        case BlockingWaiter::Outcome::Granted:
            if (interrupt == nullptr || !interrupt->given_up()) return true;
            unlock();  // given up while the permit was on its way: it goes on to the next waiter
            return false;
        case BlockingWaiter::Outcome::Retry:
            if (interrupt != nullptr && interrupt->given_up()) {
                // Woken to take the free permit on behalf of the queue: pass the wake-up on to the next waiter.
                if (take_if_free()) unlock();
                return false;
            }
            break;
        case BlockingWaiter::Outcome::Interrupted: return false;
        }
        // Woken to try again: the permit is free, but a spinning caller may take it first.
        if (spin([this] { return try_lock(); })) return true;
    }
}

std::size_t PoolLock::queued() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void PoolLock::unlock() {
    Waiter* next = nullptr;
    bool hand_off = false;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        next = waiters_.front();
        waiters_.pop_front();
        hand_off = next->takes_hand_off(Clock::now());
        if (!hand_off) held_ = false;
    }
    if (hand_off) {
        next->grant();
    } else {
        next->retry();
    }
}

}  // namespace kelvane

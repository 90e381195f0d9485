#include "engine/pool_lock.hpp"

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

    // Parks until the waiter leaves the queue; whether it was handed the permit.
    bool park() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return state != State::Queued; });
        const bool granted = state == State::Granted;
        state = State::Queued;  // for the next round, should it go back into the queue
        return granted;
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

void PoolLock::lock_blocking() {
    if (spin([this] { return try_lock(); })) return;
    BlockingWaiter waiter;
    for (bool again = false;; again = true) {
        if (acquire_or_enqueue(&waiter, again)) return;
        if (waiter.park()) return;
        // Woken to try again: the permit is free, but a spinning caller may take it first.
        if (spin([this] { return try_lock(); })) return;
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

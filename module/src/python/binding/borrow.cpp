/*
 * Takes and gives back borrows by atomic updates of the state's word: shared borrows count it up
 * and down, and the exclusive borrow swaps 0 for -1 and back.
 */
#include "binding/borrow.hpp"

namespace kelvane::py {

SharedBorrow::SharedBorrow(BorrowState& state) noexcept {
    std::intptr_t current = state.word.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so each retry checks again for -1 before it counts; a
    // spurious failure of the weak form only retries.
    do {
        if (current == -1) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
    } while (
        !state.word.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed));
    state_ = &state;
}

SharedBorrow::~SharedBorrow() {
    if (state_ != nullptr) state_->word.fetch_sub(1, std::memory_order_release);
}

ExclusiveBorrow::ExclusiveBorrow(BorrowState& state) noexcept {
    std::intptr_t expected = 0;
    if (!state.word.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return;
    }
    state_ = &state;
}

ExclusiveBorrow::~ExclusiveBorrow() {
    if (state_ != nullptr) state_->word.store(0, std::memory_order_release);
}

}  // namespace kelvane::py

#pragma once
// The borrow state that guards one module object: readers share it, a writer holds it alone.
// Conflicts are reported as RuntimeError, never waited for.

#include "binding/compat.hpp"

#include <atomic>
#include <cstdint>

namespace kelvane::py {

class BorrowState {
public:
    // 0: free; n > 0: n shared borrows; -1: one exclusive borrow.
    std::atomic<std::intptr_t> word{0};
};

// Takes a shared borrow; on conflict ok() is false and RuntimeError is set.
class SharedBorrow {
public:
    explicit SharedBorrow(BorrowState& state) noexcept;
    ~SharedBorrow();
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    bool ok() const noexcept { return state_ != nullptr; }

private:
    BorrowState* state_ = nullptr;
};

// Takes the exclusive borrow; on conflict ok() is false and RuntimeError is set.
class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowState& state) noexcept;
    ~ExclusiveBorrow();
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    bool ok() const noexcept { return state_ != nullptr; }

private:
    BorrowState* state_ = nullptr;
};

}  // namespace kelvane::py

#pragma once
// A descriptor that an event loop watches (loop.add_reader) and runtime workers signal without the interpreter: how
// finished asyncio requests get the loop's attention. Linux: an eventfd. Where there is none (Windows, whose default
// loop watches no descriptors anyway), valid() is false and completions go through call_soon_threadsafe instead.

namespace kelvane {

class LoopWakeup {
public:
    LoopWakeup() noexcept;
    ~LoopWakeup();
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    bool valid() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

    // Makes the descriptor readable; any thread.
    void signal() noexcept;
    // Makes it unreadable again, taking every signal made so far; on the loop's thread.
    void clear() noexcept;

private:
    int fd_ = -1;
};

}  // namespace kelvane

#include "core/process_fork.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

constexpr unsigned kHeldCount = static_cast<unsigned>(HeldOverFork::Renewal) + 1;

std::atomic<unsigned> epoch{0};

// The thread that made this process's fork, and the epoch of the oldest ancestor from whose fork on every fork down to
// this process was made by that thread. Written by the fork handler in the child, before the child has another thread.
std::thread::id forker;
unsigned forker_since = 0;

std::array<std::mutex, kHeldCount>& held() noexcept {
    // Lives as long as the process: worker threads may outlive static destruction, and so does the fork handler.
    static auto* mutexes = new std::array<std::mutex, kHeldCount>;
    return *mutexes;
}

// The module's own threads of this process (ModuleThread), reset in a child, which has none of its parent's.
std::atomic<int> module_threads{0};

// On a module thread, the fork epoch in which it was counted as one (ModuleThread); none elsewhere.
thread_local std::optional<unsigned> module_thread_epoch;

std::atomic<void (*)() noexcept> stop_module_threads{nullptr};

#if defined(__linux__)
// How long the wait for the other threads sleeps between two looks at most: how late the process may end.
constexpr std::chrono::milliseconds kLongestPause{100};

// Whether the process's first thread has ended: it stays listed, as a zombie, as long as the process lives.
bool first_thread_ended() noexcept {
    const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char text[512];
    const ssize_t got = ::read(file, text, sizeof text);
    ::close(file);
    // The state follows the name, which is in parentheses and may hold any character.
    const std::string_view stat(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto name_end = stat.rfind(')');
    return name_end != std::string_view::npos && stat.substr(name_end).starts_with(") Z");
}

// The threads of the process that are not the module's own: never fewer than there are (a module thread counts
// itself only while it runs, and a thread that is ending may still be listed; the count is read after the list);
// none when unknown.
std::optional<int> other_threads() noexcept {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return std::nullopt;
    int listed = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++listed;
    }
    ::closedir(tasks);
    if (first_thread_ended()) --listed;
    return listed - module_threads.load(std::memory_order_acquire);
}

// Waits, on a thread of the module's own, until no other thread is left, then stops the module's threads, so that the
// process ends as it would without them. This is no hot path, and no thread announces its end, so the others are
// looked for at growing intervals. False, without stopping anything, when the threads cannot be counted.
bool stop_when_alone(void (*stop)() noexcept) noexcept {
    const ModuleThread counted;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const std::optional<int> others = other_threads();
        if (!others) return false;  // no /proc: the module's threads keep the process alive
        if (*others <= 0) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    stop();
    return true;
}

// Starts the wait for the other threads on a thread of the module's own, once the first thread has ended.
void start_stop_when_alone() noexcept {
    void (*const stop)() noexcept = stop_module_threads.load(std::memory_order_acquire);
    if (stop == nullptr) return;
    try {
        std::thread(stop_when_alone, stop).detach();
    } catch (...) {
        // No thread can be started (nor its state allocated): the module's threads keep the process alive.
    }
}

// The key's destructor: runs on the process's first thread as it ends (never at the process's exit). That thread must
// end now, not wait for the others: one of them may be joining it.
void on_first_thread_end(void*) noexcept { start_stop_when_alone(); }

pthread_key_t first_thread;
const bool first_thread_key = pthread_key_create(&first_thread, on_first_thread_end) == 0;
#endif

#if !defined(_WIN32)
void before_fork() noexcept {
    for (std::mutex& mutex : held()) mutex.lock();
}

void after_fork() noexcept {
    for (auto mutex = held().rbegin(); mutex != held().rend(); ++mutex) mutex->unlock();
}

void in_child() noexcept {
    if (forker != std::this_thread::get_id()) {
        forker = std::this_thread::get_id();
        forker_since = epoch.load(std::memory_order_relaxed);  // the parent's
    }
    module_threads.store(0, std::memory_order_relaxed);
    epoch.fetch_add(1, std::memory_order_release);
    watch_first_thread();  // the only thread of the child
    after_fork();
}

// Registered when the module is loaded, before any of its objects exists.
[[maybe_unused]] const int registered = pthread_atfork(before_fork, after_fork, in_child);
#endif

}  // namespace

unsigned fork_epoch() noexcept { return epoch.load(std::memory_order_acquire); }

bool forked_by(std::thread::id thread, unsigned ancestor) noexcept {
    const unsigned now = fork_epoch();
    return now == ancestor || (ancestor < now && forker == thread && forker_since <= ancestor);
}

ModuleThread::ModuleThread() noexcept : epoch_(fork_epoch()), outer_epoch_(module_thread_epoch) {
    module_threads.fetch_add(1, std::memory_order_release);
    module_thread_epoch = epoch_;
}

ModuleThread::~ModuleThread() {
    module_thread_epoch = outer_epoch_;
    if (epoch_ == fork_epoch()) module_threads.fetch_sub(1, std::memory_order_release);
}

bool inherited_module_thread() noexcept { return module_thread_epoch && *module_thread_epoch != fork_epoch(); }

void end_inherited_module_thread() noexcept {
#if defined(__linux__)
    void (*const stop)() noexcept = stop_module_threads.load(std::memory_order_acquire);
    // The copy counts itself among the module's threads while it waits (it is no thread of the child's own code).
    if (stop != nullptr && stop_when_alone(stop)) std::exit(0);
#endif
    // The threads cannot be counted: the copy keeps the process alive, as the module's threads do (4).
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool stop_at_first_thread_end(void (*stop)() noexcept) noexcept {
    stop_module_threads.store(stop, std::memory_order_release);
#if defined(__linux__)
    if (::gettid() != ::getpid()) {
        if (!first_thread_ended()) return false;
        start_stop_when_alone();
        return true;
    }
#endif
    watch_first_thread();
    return true;
}

// The key's destructor runs when the calling thread ends, if it is the process's first thread.
void watch_first_thread() noexcept {
#if defined(__linux__)
    if (first_thread_key && ::gettid() == ::getpid()) pthread_setspecific(first_thread, &first_thread);
#endif
}

std::mutex& held_over_fork(HeldOverFork which) noexcept { return held()[static_cast<unsigned>(which)]; }

}  // namespace kelvane

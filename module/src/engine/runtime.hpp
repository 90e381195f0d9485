#pragma once
// One client's asynchronous runtime: one worker thread per processor that the process may use
// (engine/processor_count.hpp), each running an I/O context of its own. Work handed over by one thread always goes to
// the same worker (the worker's own work stays on it), so a request runs on one worker from its start to its
// completion, the sockets it waits on are watched by that worker alone, and a burst of requests from an event loop
// wakes one worker once. The workers start when the runtime is built and are joined when it is destroyed. In a
// forked child the runtime starts afresh on its first use (core/process_fork.hpp).
//
// The rule: one thread per worker context. Only its worker runs a context's handlers, and everything a request
// keeps on the context (its coroutine, its sockets' operations, the deadline list of engine/step_deadline.hpp) is
// touched by that worker alone, and by the thread that destroys the context once the worker is joined. What needs no
// lock for that reason has none. Other threads reach a worker only through submit(), whose queue is locked. An idle
// pooled connection belongs to no request, so other threads may take one registered with the context: the blocking
// driver works on its system socket directly, and moving it to another worker or closing it goes through the
// context's reactor (engine/pooled_connection.hpp), which locks itself; that is why the contexts keep Asio's locking
// (hint 1, not the unsafe one).

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kelvane {

class Runtime {
public:
    // Builds a runtime and starts its workers; `release` runs when its last holder lets go of it. On failure returns
    // the error text.
    static std::variant<std::shared_ptr<Runtime>, std::string> create(void (*release)(Runtime*));

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    std::size_t worker_count() const noexcept { return workers_.size(); }

    // Runs `start` once on the worker that serves the calling thread. Calls made while earlier ones still wait for
    // that worker go with them, so a burst of them wakes it once rather than once each (a wake-up costs more than
    // starting a request).
    template <class Start>
    void submit(Start&& start) {
        submit_job(std::make_unique<JobFor<std::decay_t<Start>>>(std::forward<Start>(start)));
    }

    // On a worker thread of any client's runtime, the I/O context it runs (whose sockets and timers it alone
    // serves); null elsewhere.
    static const std::shared_ptr<asio::io_context>* worker_context() noexcept;
    // True on a worker thread of any client's runtime.
    static bool in_worker_thread() noexcept { return worker_context() != nullptr; }
    // True on a worker thread of this runtime, which must never be the one to join the workers.
    bool is_own_worker_thread() const noexcept;

    // Stops and joins the workers; tasks that have not finished are dropped without completing. Idempotent; the
    // destructor does it too. Never on one of its own workers.
    void stop() noexcept;

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <class Start>
    struct JobFor final : Job {
        explicit JobFor(Start s) : start(std::move(s)) {}
        void run() override { start(); }
        Start start;
    };

    // One worker: its thread, its I/O context and the jobs handed to it that it has not taken yet.
    struct Worker {
        Worker();
        std::shared_ptr<asio::io_context> context;
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::thread thread;
        std::mutex submitted_mutex;
        std::vector<std::unique_ptr<Job>> submitted;
        bool run_posted = false;
    };

    Runtime();
    void submit_job(std::unique_ptr<Job> job);
    Worker& worker_for_caller() noexcept;
    static void run_submitted(Worker& worker);
    void start(unsigned count);
    void renew_if_forked(bool restart) noexcept;
    void forget_inherited() noexcept;

    std::atomic<unsigned> fork_epoch_;
    std::atomic<bool> stopped_{false};  // a runtime stopped in the parent starts no workers in a forked child
    std::mutex join_mutex_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace kelvane

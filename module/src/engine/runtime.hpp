#pragma once
// One client's asynchronous runtime: an io_context driven by one worker thread per processor that the process may
// use (engine/processor_count.hpp). The workers start when the runtime is built and are joined when it is destroyed.
// In a forked child the runtime starts afresh on its first use (fork_epoch.hpp).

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

    asio::io_context& context() noexcept { return *context_; }
    // Shared with the connections registered on it, which must not outlive its I/O context.
    const std::shared_ptr<asio::io_context>& shared_context() const noexcept { return context_; }
    asio::io_context::executor_type executor() noexcept { return context_->get_executor(); }
    std::size_t worker_count() const noexcept { return workers_.size(); }

    // Runs `start` once on a worker thread. Calls made while earlier ones still wait for a worker go with them, so a
    // burst of them wakes one worker rather than one each (a wake-up costs more than starting a request).
    template <class Start>
    void submit(Start&& start) {
        submit_job(std::make_unique<JobFor<std::decay_t<Start>>>(std::forward<Start>(start)));
    }

    // True on a worker thread of any client's runtime.
    static bool in_worker_thread() noexcept;
    // True on a worker thread of this runtime, which must never be the one to join the workers.
    bool is_own_worker_thread() const noexcept;

    // Destroys a runtime whose last holder let go of it; on one of its own workers, a thread of its own does it.
    static void destroy(Runtime* runtime) noexcept;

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

    Runtime();
    void submit_job(std::unique_ptr<Job> job);
    void run_submitted();
    void start(unsigned count);
    void renew_if_forked(bool restart) noexcept;
    void forget_inherited() noexcept;

    std::atomic<unsigned> fork_epoch_;
    std::shared_ptr<asio::io_context> context_;
    std::mutex join_mutex_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;

    std::mutex submitted_mutex_;
    std::vector<std::unique_ptr<Job>> submitted_;
    bool run_posted_ = false;
};

}  // namespace kelvane

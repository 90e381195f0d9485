#pragma once
// One client's asynchronous runtime: an io_context driven by one worker thread per logical processor.
// The workers start when the runtime is built and are joined when it is destroyed.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kelvane {

class Runtime {
public:
    // Builds a runtime and starts its workers; on failure returns the error text.
    static std::variant<std::unique_ptr<Runtime>, std::string> create();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::io_context& context() noexcept { return *context_; }
    // Shared with the connections registered on it, which must not outlive its I/O context.
    const std::shared_ptr<asio::io_context>& shared_context() const noexcept { return context_; }
    asio::io_context::executor_type executor() noexcept { return context_->get_executor(); }
    std::size_t worker_count() const noexcept { return workers_.size(); }

    // True on a worker thread of any client's runtime.
    static bool in_worker_thread() noexcept;
    // True on a worker thread of this runtime, which must never be the one to join the workers.
    bool is_own_worker_thread() const noexcept;

private:
    Runtime();
    void start(unsigned count);
    void stop_and_join() noexcept;

    std::shared_ptr<asio::io_context> context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace kelvane

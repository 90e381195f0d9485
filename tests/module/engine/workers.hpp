#pragma once
// An I/O context run by worker threads, shutting down with the object. With one thread it stands in for a runtime
// worker (one thread per worker context, engine/runtime.hpp), as every test of the drivers uses it; the pool's lock,
// which any thread may take, is tested with more.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace kelvane::testing {

class Workers {
public:
    explicit Workers(int count) : work_(asio::make_work_guard(*context)) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this] { context->run(); });
    }
    ~Workers() { shut_down(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void shut_down() {
        work_.reset();
        context->stop();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    const std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace kelvane::testing

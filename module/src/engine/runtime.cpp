#include "engine/runtime.hpp"

#include <system_error>

namespace kelvane {
namespace {

thread_local const Runtime* current_runtime = nullptr;

}  // namespace

Runtime::Runtime()
    : context_(std::make_shared<asio::io_context>()), work_(asio::make_work_guard(*context_)) {}

std::variant<std::unique_ptr<Runtime>, std::string> Runtime::create() {
    try {
        std::unique_ptr<Runtime> runtime(new Runtime());
        const unsigned processors = std::thread::hardware_concurrency();
        runtime->start(processors == 0 ? 1 : processors);
        return runtime;
    } catch (const std::system_error& error) {
        return error.code().message() + " (os error " + std::to_string(error.code().value()) + ")";
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void Runtime::start(unsigned count) {
    workers_.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([this] {
                current_runtime = this;
                context_->run();
            });
        }
    } catch (...) {
        stop_and_join();
        throw;
    }
}

void Runtime::stop_and_join() noexcept {
    work_.reset();
    // Tasks that have not finished are dropped without completing.
    context_->stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

Runtime::~Runtime() { stop_and_join(); }

bool Runtime::in_worker_thread() noexcept { return current_runtime != nullptr; }

bool Runtime::is_own_worker_thread() const noexcept { return current_runtime == this; }

}  // namespace kelvane

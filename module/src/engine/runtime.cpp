#include "engine/runtime.hpp"

#include <asio/post.hpp>

#include <mutex>
#include <system_error>

namespace kelvane {
namespace {

thread_local const Runtime* current_runtime = nullptr;

}  // namespace

Runtime::Runtime()
    : context_(std::make_shared<asio::io_context>()), work_(asio::make_work_guard(*context_)) {}

std::variant<std::shared_ptr<Runtime>, std::string> Runtime::create(void (*release)(Runtime*)) {
    try {
        std::unique_ptr<Runtime> built(new Runtime());
        const unsigned processors = std::thread::hardware_concurrency();
        built->start(processors == 0 ? 1 : processors);
        return std::shared_ptr<Runtime>(built.release(), release);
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
        stop();
        throw;
    }
}

void Runtime::stop() noexcept {
    std::lock_guard lock(join_mutex_);
    work_.reset();
    // Tasks that have not finished are dropped without completing.
    context_->stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

Runtime::~Runtime() { stop(); }

void Runtime::destroy(Runtime* runtime) noexcept {
    if (!runtime->is_own_worker_thread()) {
        delete runtime;
        return;
    }
    std::thread([runtime] { delete runtime; }).detach();
}

void Runtime::submit_job(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(submitted_mutex_);
        submitted_.push_back(std::move(job));
        if (run_posted_) return;
        run_posted_ = true;
    }
    // The workers are joined before the members go, so the handler never outlives the runtime while it runs.
    asio::post(*context_, [this] { run_submitted(); });
}

void Runtime::run_submitted() {
    std::vector<std::unique_ptr<Job>> batch;
    {
        std::lock_guard lock(submitted_mutex_);
        batch.swap(submitted_);
        run_posted_ = false;
    }
    for (auto& job : batch) job->run();
}

bool Runtime::in_worker_thread() noexcept { return current_runtime != nullptr; }

bool Runtime::is_own_worker_thread() const noexcept { return current_runtime == this; }

}  // namespace kelvane

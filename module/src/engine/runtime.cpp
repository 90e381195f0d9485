#include "engine/runtime.hpp"

#include "engine/fork_epoch.hpp"
#include "engine/processor_count.hpp"

#include <asio/post.hpp>

#include <memory>
#include <mutex>
#include <system_error>

namespace kelvane {
namespace {

thread_local const Runtime* current_runtime = nullptr;

}  // namespace

Runtime::Runtime()
    : fork_epoch_(fork_epoch()), context_(std::make_shared<asio::io_context>()),
      work_(asio::make_work_guard(*context_)) {}

std::variant<std::shared_ptr<Runtime>, std::string> Runtime::create(void (*release)(Runtime*)) {
    try {
        std::unique_ptr<Runtime> built(new Runtime());
        built->start(usable_processors());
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
    renew_if_forked(false);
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

void Runtime::renew_if_forked(bool restart) noexcept {
    kelvane::renew_if_forked(fork_epoch_, [&] {
        const auto count = static_cast<unsigned>(workers_.size());
        forget_inherited();
        if (!restart || count == 0) return;
        try {
            start(count);
        } catch (...) {
            // No worker could be started: the runtime stays stopped, as one whose creation failed would have been.
        }
    });
}

void Runtime::forget_inherited() noexcept {
    // Left to the process's end without their destructors, which would join threads that do not exist, run or drop
    // the parent's queued work, or deregister the parent's sockets from the epoll set the child shares with it.
    new std::shared_ptr<asio::io_context>(std::move(context_));
    new asio::executor_work_guard<asio::io_context::executor_type>(std::move(*work_));
    new std::vector<std::thread>(std::move(workers_));
    new std::vector<std::unique_ptr<Job>>(std::move(submitted_));
    // A thread of the parent may have held these at the fork.
    std::construct_at(&join_mutex_);
    std::construct_at(&submitted_mutex_);

    workers_.clear();
    submitted_.clear();
    run_posted_ = false;
    context_ = std::make_shared<asio::io_context>();
    work_.emplace(asio::make_work_guard(*context_));
}

void Runtime::submit_job(std::unique_ptr<Job> job) {
    renew_if_forked(true);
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

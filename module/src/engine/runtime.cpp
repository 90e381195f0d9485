#include "engine/runtime.hpp"

#include "core/process_fork.hpp"
#include "engine/processor_count.hpp"

#include <asio/post.hpp>

#include <memory>
#include <mutex>
#include <system_error>

namespace kelvane {
namespace {

// Set on a worker thread for its whole life.
thread_local const Runtime* current_runtime = nullptr;
thread_local const std::shared_ptr<asio::io_context>* current_context = nullptr;

// Threads that hand work to runtimes are numbered in the order they first do; thread n is served by worker n modulo
// the number of workers, so the threads of a process spread over the workers and each keeps its own.
std::atomic<unsigned> next_caller_number{0};
thread_local const unsigned caller_number = next_caller_number.fetch_add(1, std::memory_order_relaxed);

}  // namespace

// Hint 1: the context's one thread (runtime.hpp) runs the work it queues itself next, waking nothing for it.
Runtime::Worker::Worker() : context(std::make_shared<asio::io_context>(1)), work(asio::make_work_guard(*context)) {}

Runtime::Runtime() : fork_epoch_(fork_epoch()) {}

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
            auto worker = std::make_unique<Worker>();
            Worker& started = *worker;
            workers_.push_back(std::move(worker));
            started.thread = std::thread([this, &started] {
                const ModuleThread counted;
                current_runtime = this;
                current_context = &started.context;
                started.context->run();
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
    stopped_.store(true, std::memory_order_relaxed);
    for (auto& worker : workers_) {
        worker->work.reset();
        // Tasks that have not finished are dropped without completing.
        worker->context->stop();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    // The workers themselves stay: work handed over later goes to a stopped context, which drops it.
}

Runtime::~Runtime() { stop(); }

void Runtime::renew_if_forked(bool restart) noexcept {
    kelvane::renew_if_forked(fork_epoch_, [&] {
        const auto count = static_cast<unsigned>(workers_.size());
        forget_inherited();
        if (!restart || count == 0 || stopped_.load(std::memory_order_relaxed)) return;
        try {
            start(count);
        } catch (...) {
            // No worker could be started: the runtime stays stopped, as one whose creation failed would have been.
        }
    });
}

void Runtime::forget_inherited() noexcept {
    // Left to the process's end without their destructors, which would join threads that do not exist, run or drop
    // the parent's queued work, or deregister the parent's sockets from the epoll sets the child shares with it.
    // Their mutexes go with them: a thread of the parent may have held one at the fork.
    for (auto& worker : workers_) static_cast<void>(worker.release());
    workers_.clear();
    std::construct_at(&join_mutex_);
}

Runtime::Worker& Runtime::worker_for_caller() noexcept {
    if (current_runtime == this) {
        for (auto& worker : workers_) {
            if (&worker->context == current_context) return *worker;
        }
    }
    return *workers_[caller_number % workers_.size()];
}

void Runtime::submit_job(std::unique_ptr<Job> job) {
    renew_if_forked(true);
    if (workers_.empty()) return;  // no worker could be started in a forked child: the job is dropped
    Worker& worker = worker_for_caller();
    {
        std::lock_guard lock(worker.submitted_mutex);
        worker.submitted.push_back(std::move(job));
        if (worker.run_posted) return;
        worker.run_posted = true;
    }
    // The workers are joined before they go, so the handler never outlives its worker while it runs.
    asio::post(*worker.context, [&worker] { run_submitted(worker); });
}

void Runtime::run_submitted(Worker& worker) {
    std::vector<std::unique_ptr<Job>> batch;
    {
        std::lock_guard lock(worker.submitted_mutex);
        batch.swap(worker.submitted);
        worker.run_posted = false;
    }
    for (auto& job : batch) job->run();
}

const std::shared_ptr<asio::io_context>* Runtime::worker_context() noexcept { return current_context; }

bool Runtime::is_own_worker_thread() const noexcept { return current_runtime == this; }

}  // namespace kelvane

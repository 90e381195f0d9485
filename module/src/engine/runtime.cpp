#include "engine/runtime.hpp"

#include "engine/processor_count.hpp"

#include <asio/post.hpp>

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace kelvane {
namespace {

thread_local const Runtime* current_runtime = nullptr;

// What stop_all needs to know: every runtime made (weakly, so that it never keeps one alive), and how many
// destructions are under way.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::weak_ptr<Runtime>> made;
    int being_destroyed = 0;
};

Registry& registry() noexcept {
    static Registry* instance = new Registry;  // lives as long as the process: destructions may outlast static ones
    return *instance;
}

void count_destruction(int change) noexcept {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.being_destroyed += change;
    if (r.being_destroyed == 0) r.changed.notify_all();
}

}  // namespace

Runtime::Runtime()
    : context_(std::make_shared<asio::io_context>()), work_(asio::make_work_guard(*context_)) {}

Runtime::Departure::~Departure() {
    if (counted) count_destruction(-1);
}

std::variant<std::shared_ptr<Runtime>, std::string> Runtime::create(void (*release)(Runtime*)) {
    try {
        std::unique_ptr<Runtime> built(new Runtime());
        built->start(usable_processors());
        std::shared_ptr<Runtime> runtime(built.release(), release);
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.made, [](const std::weak_ptr<Runtime>& made) { return made.expired(); });
        r.made.push_back(runtime);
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
    std::lock_guard lock(join_mutex_);
    work_.reset();
    // Tasks that have not finished are dropped without completing.
    context_->stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

Runtime::~Runtime() {
    count_destruction(1);  // until departure_ is destroyed, after every other member
    departure_.counted = true;
    stop_and_join();
}

void Runtime::destroy(Runtime* runtime) noexcept {
    if (!runtime->is_own_worker_thread()) {
        delete runtime;
        return;
    }
    count_destruction(1);  // from now on, so that stop_all waits for the thread below
    std::thread([runtime] {
        delete runtime;
        count_destruction(-1);
    }).detach();
}

void Runtime::stop_all() noexcept {
    auto& r = registry();
    std::vector<std::shared_ptr<Runtime>> alive;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& made : r.made) {
            if (auto runtime = made.lock()) alive.push_back(std::move(runtime));
        }
    }
    for (const auto& runtime : alive) runtime->stop_and_join();
    alive.clear();  // the last holder of some: they are destroyed here
    std::unique_lock lock(r.mutex);
    r.changed.wait(lock, [&] { return r.being_destroyed == 0; });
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

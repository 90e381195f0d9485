#include "bridge/runtime_keeper.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "binding/fault.hpp"

namespace kelvane {

namespace {

// How long a released runtime may wait for the keeper; it only bounds how late idle workers stop.
constexpr auto kKeeperPeriod = std::chrono::milliseconds(200);

struct Keeper {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Runtime>> released;

    // Never woken per request (that would cost every completion a system call): it looks every period.
    [[noreturn]] void run() {
        for (;;) {
            std::vector<std::shared_ptr<Runtime>> batch;
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, kKeeperPeriod, [&] { return !released.empty(); });
                batch.swap(released);
            }
            batch.clear();  // the last reference of a runtime stops and joins its workers here
        }
    }
};

Keeper& keeper() {
    // Deliberately never destroyed: the keeper thread may still run while the process exits.
    static Keeper* instance = [] {
        auto* k = new Keeper();
        try {
            std::thread([k] { k->run(); }).detach();
        } catch (const std::system_error& error) {
            internal_fault(std::string("failed to spawn thread: ") + error.what());
        }
        return k;
    }();
    return *instance;
}

}  // namespace

void release_runtime_later(std::shared_ptr<Runtime> runtime) noexcept {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    k.released.push_back(std::move(runtime));
}

}  // namespace kelvane

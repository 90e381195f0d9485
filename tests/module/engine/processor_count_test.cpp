// How many processors the process may use: the cgroup's quota, rounded up, and the affinity mask; a runtime starts
// one worker for each.
#include "engine/processor_count.hpp"

#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace kelvane {
namespace {

TEST(ProcessorCount, ReadsCgroupQuotasRoundedUp) {
    struct Case {
        const char* cpu_max;
        std::optional<unsigned> processors;
    };
    for (const Case& c : {Case{"max 100000\n", std::nullopt}, Case{"200000 100000\n", 2u}, Case{"150000 100000", 2u},
                          Case{"50000 100000\n", 1u}, Case{"", std::nullopt}, Case{"200000", std::nullopt},
                          Case{"x 100000", std::nullopt}, Case{"100000 0", std::nullopt}}) {
        EXPECT_EQ(processors_of_cpu_max(c.cpu_max), c.processors) << c.cpu_max;
    }
    EXPECT_EQ(processors_of_cfs("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(processors_of_cfs("300000\n", "100000\n"), 3u);
    EXPECT_EQ(processors_of_cfs("250000", "100000"), 3u);
}

#ifdef __linux__
// Under an affinity mask of one processor (taskset -c N), a runtime built there starts one worker.
TEST(ProcessorCount, RuntimeStartsOneWorkerPerProcessorOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    std::size_t workers = 0;
    unsigned counted = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        counted = usable_processors();
        auto created = Runtime::create([](Runtime* runtime) { delete runtime; });
        if (auto* runtime = std::get_if<std::shared_ptr<Runtime>>(&created)) workers = (*runtime)->worker_count();
    }).join();
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(workers, 1u);
    EXPECT_GE(usable_processors(), 1u);
    EXPECT_LE(usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
}
#endif

}  // namespace
}  // namespace kelvane

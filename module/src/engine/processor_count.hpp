#pragma once
// How many processors this process may run on: the runtime starts one worker thread for each. The machine's count
// overstates it under an affinity mask (taskset, a container's cpuset) or a CPU quota (a container's CPU limit),
// where more workers than processors only take turns and hand work to one another.

#include <optional>
#include <string_view>

namespace kelvane {

// The processors this process may use: the affinity mask, lowered to a cgroup CPU quota where one is set; at least 1.
unsigned usable_processors() noexcept;

// The processors a cgroup quota allows, rounded up: from cgroup v2's cpu.max ("max 100000" or "200000 100000"), or
// from cgroup v1's quota and period in microseconds (a quota of -1 meaning none). Nothing when there is no quota or
// the text cannot be read.
std::optional<unsigned> processors_of_cpu_max(std::string_view cpu_max);
std::optional<unsigned> processors_of_cfs(std::string_view quota_us, std::string_view period_us);

}  // namespace kelvane

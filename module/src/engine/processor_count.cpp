/*
 * Counts the processors this process may use. On Windows it counts the bits of the process's
 * affinity mask. Elsewhere it counts the affinity set, lowered to the lowest CPU quota found among
 * the process's cgroups and their ancestors. A quota of q microseconds per period p counts as q/p
 * rounded up, clamped to 1..65536. A missing, unreadable or unparsable quota counts as no limit.
 * Both paths fall back to hardware_concurrency, or 1 when that reports 0.
 */
#include "engine/processor_count.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>

#include <vector>
#endif

namespace kelvane {

namespace {

// Trims trailing newlines and spaces and leading spaces, then accepts only when the whole rest is
// one integer; "max" or trailing text give nullopt.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> quota_over_period(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
    // A non-positive quota, such as cgroup v1's -1 for no limit, means no quota.
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    // Rounds up: a quota of 150000 over a period of 100000 gives (150000 + 99999) / 100000 = 2
    // processors.
    const std::int64_t processors = (*quota + *period - 1) / *period;
    return static_cast<unsigned>(processors < 1 ? 1 : processors > 65536 ? 65536 : processors);
}

#ifndef _WIN32

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned affinity_processors() noexcept {
    // The set may be larger than a cpu_set_t on machines with many processors: grow it until the call accepts it.
    for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const int rc = ::sched_getaffinity(0, size, set);
        const int found = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        // A set that counts no processor still counts as 1.
        if (rc == 0) return found > 0 ? static_cast<unsigned>(found) : 1;
        if (errno != EINVAL) break;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

// An absent bound does not count, so the result is absent only when both are.
std::optional<unsigned> lower(std::optional<unsigned> a, std::optional<unsigned> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

// The lowest cpu.max quota of a cgroup v2 and its ancestors up to `root`.
std::optional<unsigned> cpu_max_quota(const std::string& root, std::string path) {
    std::optional<unsigned> lowest;
    for (;;) {
        // Reads cpu.max at each level, then cuts the last component: "/a/b" becomes "/a", then "",
        // which reads the root's own file and ends the walk.
        if (auto text = read_file(root + path + "/cpu.max")) lowest = lower(lowest, processors_of_cpu_max(*text));
        if (path.empty()) return lowest;
        const auto slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
}

// The quota of this process's own cgroup (lines of /proc/self/cgroup: "0::/path" for v2, "N:cpu,cpuacct:/path" for
// v1), as the cgroup file system mounted at the usual place shows it. Inside a container that file system may show
// the container's own cgroup at its root instead, which counts too.
std::optional<unsigned> quota_processors() {
    const auto cgroups = read_file("/proc/self/cgroup");
    if (!cgroups) return std::nullopt;
    std::istringstream lines(*cgroups);
    std::string line;
    std::optional<unsigned> lowest;
    while (std::getline(lines, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        // Lines without two colons are skipped.
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        // A path of "/" becomes empty, so root plus path names the mount itself.
        if (path == "/") path.clear();
        // An empty controller list marks the v2 line; a path containing "/.." lies outside this
        // view of the hierarchy and is skipped.
        if (controllers.empty()) {
            if (path.find("/..") == std::string::npos) lowest = lower(lowest, cpu_max_quota("/sys/fs/cgroup", path));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool has_cpu = false;
        while (std::getline(names, name, ',')) has_cpu = has_cpu || name == "cpu";
        if (!has_cpu) continue;
        // v1 may be mounted under either name. In each, the process's own path is tried before the
        // mount's root, and the first directory with both files counts.
        for (const std::string& mount :
             {std::string("/sys/fs/cgroup/cpu,cpuacct"), std::string("/sys/fs/cgroup/cpu")}) {
            for (const std::string& dir : {mount + path, mount}) {
                auto quota = read_file(dir + "/cpu.cfs_quota_us");
                auto period = read_file(dir + "/cpu.cfs_period_us");
                if (quota && period) {
                    lowest = lower(lowest, processors_of_cfs(*quota, *period));
                    break;
                }
            }
        }
    }
    return lowest;
}

#endif

}  // namespace

// Splits at the first space: "200000 100000" gives 2, while "max 100000" fails to parse and gives
// nullopt.
std::optional<unsigned> processors_of_cpu_max(std::string_view cpu_max) {
    const auto space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return quota_over_period(parse_integer(cpu_max.substr(0, space)), parse_integer(cpu_max.substr(space + 1)));
}

std::optional<unsigned> processors_of_cfs(std::string_view quota_us, std::string_view period_us) {
    return quota_over_period(parse_integer(quota_us), parse_integer(period_us));
}

unsigned usable_processors() noexcept {
#ifdef _WIN32
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    // A call that fails or returns a zero mask falls through to hardware_concurrency.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        unsigned count = 0;
        // Each round clears the lowest set bit, so the count is the number of bits set.
        for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++count;
        return count;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
#else
    unsigned processors = affinity_processors();
    try {
        // The quota only ever lowers the count, never raises it above the affinity set.
        if (auto quota = quota_processors(); quota && *quota < processors) processors = *quota;
    } catch (...) {
        // Reading the cgroup files failed (out of memory, say): the affinity mask alone decides.
    }
    return processors;
#endif
}

}  // namespace kelvane

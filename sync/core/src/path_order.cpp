#include "sync_core/path_order.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace sync_common {
namespace {

bool path_less(const FileEntry& a, const FileEntry& b) { return a.path < b.path; }

// Moves the record (and its id, where there are ids) at order[k] to position k, following each cycle of the
// permutation once.
void permute(std::vector<FileEntry>& files, std::vector<platform::FileId>& ids, std::vector<std::size_t>& order) {
    const bool with_ids = !ids.empty();
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        FileEntry file = std::move(files[start]);
        const platform::FileId id = with_ids ? ids[start] : platform::FileId{};
        std::size_t at = start;
        for (;;) {
            const std::size_t from = std::exchange(order[at], at);
            if (from == start) break;
            files[at] = std::move(files[from]);
            if (with_ids) ids[at] = ids[from];
            at = from;
        }
        files[at] = std::move(file);
        if (with_ids) ids[at] = id;
    }
}

}  // namespace

void sort_by_path(std::vector<FileEntry>& files, std::vector<platform::FileId>& ids) {
    if (!ids.empty() && ids.size() != files.size()) throw std::invalid_argument("one id per file");
    if (!std::is_sorted(files.begin(), files.end(), path_less)) {
        // Positions sorted, then the records moved once: no second block of records (as a stable sort would take),
        // and records of one path stay in their order.
        std::vector<std::size_t> order(files.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return files[a].path != files[b].path ? files[a].path < files[b].path : a < b;
        });
        permute(files, ids, order);
    }
    // Of records with one path the last counts (a scan never repeats one).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i + 1 < files.size() && files[i + 1].path == files[i].path) continue;
        if (kept != i) {
            files[kept] = std::move(files[i]);
            if (!ids.empty()) ids[kept] = ids[i];
        }
        ++kept;
    }
    files.resize(kept);
    if (!ids.empty()) ids.resize(kept);
}

}  // namespace sync_common

#include "sync_core/sync_plan.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace sync_common {

namespace {

bool path_less(const FileEntry& a, const FileEntry& b) { return a.path < b.path; }

// Two entries for one file that would bring the same bytes (their paths may differ in case).
bool same_contents(const FileEntry& a, const FileEntry& b) {
    return a.size == b.size && a.fast_hash == b.fast_hash && a.sha256 == b.sha256;
}

bool contains_sorted(const std::vector<std::string>& sorted, std::string_view value) {
    return std::binary_search(sorted.begin(), sorted.end(), value, std::less<>{});
}

}  // namespace

LocalIndex::LocalIndex(std::vector<FileEntry> files, platform::NameCase names) : files_(std::move(files)) {
    if (!std::is_sorted(files_.begin(), files_.end(), path_less))
        std::stable_sort(files_.begin(), files_.end(), path_less);
    // Keep the last of records with one path (a scan never repeats one).
    auto same_path = [](const FileEntry& a, const FileEntry& b) { return a.path == b.path; };
    if (std::adjacent_find(files_.begin(), files_.end(), same_path) != files_.end()) {
        std::reverse(files_.begin(), files_.end());
        files_.erase(std::unique(files_.begin(), files_.end(), same_path), files_.end());
        std::reverse(files_.begin(), files_.end());
    }
    if (names != platform::NameCase::insensitive) return;
    folded_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) folded_.emplace_back(platform::case_folded(files_[i].path), i);
    std::sort(folded_.begin(), folded_.end());
}

const FileEntry* LocalIndex::find(std::string_view path) const {
    const auto it = std::lower_bound(files_.begin(), files_.end(), path,
                                     [](const FileEntry& e, std::string_view p) { return e.path < p; });
    if (it != files_.end() && it->path == path) return &*it;
    if (folded_.empty()) return nullptr;
    const std::string key = platform::case_folded(path);
    const auto at = std::lower_bound(folded_.begin(), folded_.end(), key,
                                     [](const auto& entry, const std::string& k) { return entry.first < k; });
    return at != folded_.end() && at->first == key ? &files_[at->second] : nullptr;
}

bool is_in_place(const FileEntry& server_entry, const LocalIndex& local) {
    const FileEntry* found = local.find(server_entry.path);
    return found != nullptr && found->size == server_entry.size && found->fast_hash == server_entry.fast_hash;
}

std::vector<FileEntry> entries_not_in_place(const std::vector<FileEntry>& server, const LocalIndex& local) {
    std::vector<FileEntry> out;
    for (const FileEntry& entry : server)
        if (!is_in_place(entry, local)) out.push_back(entry);
    return out;
}

std::vector<std::string> plan_deletions(const std::vector<FileEntry>& server, const LocalIndex& local,
                                        platform::NameCase names) {
    std::vector<std::string> listed;
    std::vector<std::string> listed_folded;
    listed.reserve(server.size());
    for (const FileEntry& entry : server) {
        listed.push_back(entry.path);
        if (names == platform::NameCase::insensitive) listed_folded.push_back(platform::case_folded(entry.path));
    }
    std::sort(listed.begin(), listed.end());
    std::sort(listed_folded.begin(), listed_folded.end());
    std::vector<std::string> out;
    for (const FileEntry& file : local.files()) {  // in byte order of the paths
        if (file.path == kManifestCopyName || contains_sorted(listed, file.path)) continue;
        if (names == platform::NameCase::insensitive && contains_sorted(listed_folded, platform::case_folded(file.path)))
            continue;
        out.push_back(file.path);
    }
    return out;
}

std::vector<std::string> plan_partial_deletions(const std::vector<FileEntry>& server, const LocalIndex& local,
                                                const std::vector<std::string>& partial_files,
                                                platform::NameCase names) {
    std::vector<std::string> out;
    if (partial_files.empty()) return out;
    // The server's entries by path, found the way the local index finds local files.
    std::vector<FileEntry> listed;
    listed.reserve(server.size());
    for (const FileEntry& entry : server) listed.push_back({entry.path, entry.size, entry.fast_hash, {}});
    const LocalIndex server_paths(std::move(listed), names);
    for (const std::string& partial : partial_files) {
        if (!partial.ends_with(kPartialSuffix)) continue;
        const FileEntry* entry =
            server_paths.find(std::string_view(partial).substr(0, partial.size() - kPartialSuffix.size()));
        if (entry == nullptr || is_in_place(*entry, local)) out.push_back(partial);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> take_deletions_in_the_way(std::vector<std::string>& deletions,
                                                   const std::vector<FileEntry>& downloads,
                                                   platform::NameCase names) {
    std::vector<std::string> out;
    if (deletions.empty() || downloads.empty()) return out;
    auto key = [names](std::string_view path) {
        return names == platform::NameCase::insensitive ? platform::case_folded(path) : std::string(path);
    };
    std::vector<std::string> wanted;
    wanted.reserve(downloads.size());
    for (const FileEntry& entry : downloads) wanted.push_back(key(entry.path));
    std::sort(wanted.begin(), wanted.end());
    auto in_the_way = [&](const std::string& deletion) {
        const std::string path = key(deletion);
        // A download below this path needs it as a folder.
        const std::string folder = path + '/';
        const auto below = std::lower_bound(wanted.begin(), wanted.end(), folder);
        if (below != wanted.end() && below->starts_with(folder)) return true;
        // This path lies below a download's own path.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (contains_sorted(wanted, std::string_view(path).substr(0, slash))) return true;
        return false;
    };
    std::vector<std::string> kept;
    kept.reserve(deletions.size());
    for (std::string& deletion : deletions) (in_the_way(deletion) ? out : kept).push_back(std::move(deletion));
    deletions = std::move(kept);
    return out;
}

std::optional<std::string> drop_repeated_entries(std::vector<FileEntry>& server, platform::NameCase names) {
    // The path as the file system tells names apart: where case is ignored, "A.txt" and "a.txt" are one file.
    std::vector<std::string> folded;
    if (names == platform::NameCase::insensitive) {
        folded.reserve(server.size());
        for (const FileEntry& entry : server) folded.push_back(platform::case_folded(entry.path));
    }
    std::vector<std::pair<std::string_view, std::size_t>> paths;
    paths.reserve(server.size());
    for (std::size_t i = 0; i < server.size(); ++i) paths.emplace_back(folded.empty() ? server[i].path : folded[i], i);
    // Sorted by path and then by position, every run of one path starts with its first entry.
    std::sort(paths.begin(), paths.end());
    std::vector<bool> keep(server.size(), true);
    bool repeats = false;
    std::optional<std::size_t> conflict;  // the earliest entry that contradicts the first of its path
    std::size_t run_start = 0;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        if (paths[i].first != paths[run_start].first) {
            run_start = i;
            continue;
        }
        const std::size_t at = paths[i].second;
        if (same_contents(server[paths[run_start].second], server[at])) {
            keep[at] = false;
            repeats = true;
        } else if (!conflict || at < *conflict) {
            conflict = at;
        }
    }
    if (conflict) return server[*conflict].path;
    if (!repeats) return std::nullopt;
    std::vector<FileEntry> kept;
    kept.reserve(server.size());
    for (std::size_t i = 0; i < server.size(); ++i)
        if (keep[i]) kept.push_back(std::move(server[i]));
    server = std::move(kept);
    return std::nullopt;
}

}  // namespace sync_common

#include "sync_core/sync_plan.hpp"

#include <set>
#include <unordered_map>

namespace sync_common {

LocalIndex index_by_path(std::vector<FileEntry> files) {
    LocalIndex index;
    for (FileEntry& file : files) {
        std::string path = file.path;
        index.insert_or_assign(std::move(path), std::move(file));
    }
    return index;
}

bool is_in_place(const FileEntry& server_entry, const LocalIndex& local) {
    const auto it = local.find(server_entry.path);
    return it != local.end() && it->second.size == server_entry.size &&
           it->second.fast_hash == server_entry.fast_hash;
}

std::vector<FileEntry> entries_not_in_place(const std::vector<FileEntry>& server, const LocalIndex& local) {
    std::vector<FileEntry> out;
    for (const FileEntry& entry : server)
        if (!is_in_place(entry, local)) out.push_back(entry);
    return out;
}

std::vector<std::string> plan_deletions(const std::vector<FileEntry>& server, const LocalIndex& local,
                                        platform::NameCase names) {
    std::set<std::string_view, std::less<>> listed;
    std::set<std::string, std::less<>> listed_folded;
    for (const FileEntry& entry : server) {
        listed.insert(entry.path);
        if (names == platform::NameCase::insensitive) listed_folded.insert(platform::case_folded(entry.path));
    }
    std::vector<std::string> out;
    for (const auto& [path, entry] : local) {  // the map walks in byte order
        if (path == kManifestCopyName || listed.contains(path)) continue;
        if (names == platform::NameCase::insensitive && listed_folded.contains(platform::case_folded(path))) continue;
        out.push_back(path);
    }
    return out;
}

std::optional<std::string> drop_repeated_entries(std::vector<FileEntry>& server) {
    std::unordered_map<std::string_view, std::size_t> first;  // path -> index of its first entry
    first.reserve(server.size());
    std::vector<bool> keep(server.size(), true);
    bool repeats = false;
    for (std::size_t i = 0; i < server.size(); ++i) {
        const auto [it, inserted] = first.try_emplace(server[i].path, i);
        if (inserted) continue;
        if (!(server[it->second] == server[i])) return server[i].path;
        keep[i] = false;
        repeats = true;
    }
    if (!repeats) return std::nullopt;
    std::vector<FileEntry> kept;
    kept.reserve(first.size());
    for (std::size_t i = 0; i < server.size(); ++i)
        if (keep[i]) kept.push_back(std::move(server[i]));
    server = std::move(kept);
    return std::nullopt;
}

}  // namespace sync_common

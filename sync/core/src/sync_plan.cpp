#include "sync_core/sync_plan.hpp"

#include "sync_core/name_key.hpp"

#include <algorithm>
#include <utility>

namespace sync_common {

namespace {

bool path_less(const FileEntry& a, const FileEntry& b) { return a.path < b.path; }

bool contains_sorted(const std::vector<std::string>& sorted, std::string_view value) {
    return std::binary_search(sorted.begin(), sorted.end(), value, std::less<>{});
}

// Two entries for one file that would bring the same bytes (their paths may differ in case).
bool same_contents(FileEntryView a, FileEntryView b) {
    return a.size == b.size && a.fast_hash == b.fast_hash && a.sha256 == b.sha256;
}

// The server's paths as the file system tells names apart, sorted (and, for one path, by position): the
// paths themselves, or where case is ignored their name keys, kept one after another in one text. Each
// key is 12 bytes, so that a list of millions of small entries adds little to the list itself.
class PathKeys {
public:
    PathKeys(const FileList& server, platform::NameCase names)
        : server_(server), folded_(names == platform::NameCase::insensitive) {
        keys_.reserve(server.size());
        if (folded_) {
            // Exactly the room the keys take: grown by doubling, the text of a long list would pass twice its size.
            std::size_t total = 0;
            for (const FileEntryView entry : server) total += name_key_size(entry.path, names);
            texts_.reserve(total);
        }
        for (std::size_t i = 0; i < server.size(); ++i) {
            Key key{0, 0, static_cast<std::uint32_t>(i)};
            if (folded_) {
                key.offset = static_cast<std::uint32_t>(texts_.size());
                append_name_key(texts_, server[i].path, names);
                key.length = static_cast<std::uint32_t>(texts_.size() - key.offset);
            }
            keys_.push_back(key);
        }
        std::sort(keys_.begin(), keys_.end(), [this](const Key& a, const Key& b) {
            const std::string_view x = text(a);
            const std::string_view y = text(b);
            return x != y ? x < y : a.index < b.index;
        });
    }

    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
    [[nodiscard]] std::string_view text_at(std::size_t k) const { return text(keys_[k]); }
    [[nodiscard]] std::size_t index_at(std::size_t k) const { return keys_[k].index; }

    // Calls `visit` with the position in the server list of each entry whose path is `path`, keyed the same way.
    template <class Visit>
    void for_each_listed(std::string_view path, Visit&& visit) const {
        const std::string folded = folded_ ? name_key(path, platform::NameCase::insensitive) : std::string();
        const std::string_view wanted = folded_ ? std::string_view(folded) : path;
        auto it = std::lower_bound(keys_.begin(), keys_.end(), wanted,
                                   [this](const Key& key, std::string_view p) { return text(key) < p; });
        for (; it != keys_.end() && text(*it) == wanted; ++it) visit(std::size_t{it->index});
    }

private:
    struct Key {
        std::uint32_t offset;  // of the path's key in texts_
        std::uint32_t length;
        std::uint32_t index;  // in the server list
    };

    [[nodiscard]] std::string_view text(const Key& key) const {
        if (!folded_) return server_[key.index].path;
        return std::string_view(texts_).substr(key.offset, key.length);
    }

    const FileList& server_;
    bool folded_;
    std::string texts_;
    std::vector<Key> keys_;
};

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
    for (std::size_t i = 0; i < files_.size(); ++i) folded_.emplace_back(name_key(files_[i].path, names), i);
    std::sort(folded_.begin(), folded_.end());
}

const FileEntry* LocalIndex::find_exact(std::string_view path) const {
    const auto it = std::lower_bound(files_.begin(), files_.end(), path,
                                     [](const FileEntry& e, std::string_view p) { return e.path < p; });
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

bool LocalIndex::holds_name(std::string_view path) const {
    if (find_exact(path) != nullptr) return true;
    const std::string folder = std::string(path) + '/';
    const auto it = std::lower_bound(files_.begin(), files_.end(), folder,
                                     [](const FileEntry& e, const std::string& p) { return e.path < p; });
    return it != files_.end() && it->path.starts_with(folder);
}

bool LocalIndex::reached_by(std::string_view path, std::string_view record) const {
    // Equal keys have their '/' in the same places, though a name's bytes may differ in number.
    std::size_t path_start = 0;
    std::size_t record_start = 0;
    for (;;) {
        const std::size_t path_end = std::min(path.find('/', path_start), path.size());
        const std::size_t record_end = std::min(record.find('/', record_start), record.size());
        const std::string_view name = path.substr(path_start, path_end - path_start);
        if (name != record.substr(record_start, record_end - record_start)) {
            // The record's folders so far, with this level's name as `path` spells it.
            std::string spelled(record.substr(0, record_start));
            spelled.append(name);
            if (holds_name(spelled)) return false;
        }
        if (path_end == path.size() || record_end == record.size()) return true;
        path_start = path_end + 1;
        record_start = record_end + 1;
    }
}

const FileEntry* LocalIndex::find(std::string_view path) const {
    if (const FileEntry* exact = find_exact(path)) return exact;
    if (folded_.empty()) return nullptr;
    const std::string key = name_key(path, platform::NameCase::insensitive);
    auto at = std::lower_bound(folded_.begin(), folded_.end(), key,
                               [](const auto& entry, const std::string& k) { return entry.first < k; });
    for (; at != folded_.end() && at->first == key; ++at)
        if (reached_by(path, files_[at->second].path)) return &files_[at->second];
    return nullptr;
}

bool is_in_place(FileEntryView server_entry, const LocalIndex& local) {
    const FileEntry* found = local.find(server_entry.path);
    return found != nullptr && found->size == server_entry.size && found->fast_hash == server_entry.fast_hash;
}

std::vector<std::size_t> entries_not_in_place(const FileList& server, const LocalIndex& local) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < server.size(); ++i)
        if (!is_in_place(server[i], local)) out.push_back(i);
    return out;
}

std::vector<std::string> plan_deletions(const FileList& server, const LocalIndex& local, platform::NameCase names) {
    // Where names ignore case, a path listed byte for byte is listed by its key too: one set of keys serves.
    const PathKeys listed(server, names);
    std::vector<std::string> out;
    for (const FileEntry& file : local.files()) {  // in byte order of the paths
        if (file.path == kManifestCopyName) continue;
        // Kept when a listed path leads to this very file; another spelling of it that the folder also
        // holds is a file of its own.
        bool listed_here = false;
        listed.for_each_listed(file.path, [&](std::size_t i) {
            listed_here = listed_here || local.find(server[i].path) == &file;
        });
        if (!listed_here) out.push_back(file.path);
    }
    return out;
}

std::vector<std::string> plan_partial_deletions(const FileList& server, const LocalIndex& local,
                                                const std::vector<std::string>& partial_files,
                                                platform::NameCase names) {
    std::vector<std::string> out;
    if (partial_files.empty()) return out;
    const PathKeys listed(server, names);
    for (const std::string& partial : partial_files) {
        if (!partial.ends_with(kPartialSuffix)) continue;
        bool resumed = false;
        listed.for_each_listed(std::string_view(partial).substr(0, partial.size() - kPartialSuffix.size()),
                               [&](std::size_t i) { resumed = resumed || !is_in_place(server[i], local); });
        if (!resumed) out.push_back(partial);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> take_deletions_in_the_way(std::vector<std::string>& deletions, const FileList& server,
                                                   const std::vector<std::size_t>& downloads,
                                                   platform::NameCase names) {
    std::vector<std::string> out;
    if (deletions.empty() || downloads.empty()) return out;
    auto key = [names](std::string_view path) { return name_key(path, names); };
    const std::string partial_key = key(kPartialSuffix);
    std::vector<std::string> wanted;
    wanted.reserve(downloads.size());
    for (const std::size_t i : downloads) wanted.push_back(key(server[i].path));
    std::sort(wanted.begin(), wanted.end());
    auto in_the_way = [&](const std::string& deletion) {
        const std::string path = key(deletion);
        // A download below this path needs it as a folder.
        const std::string folder = path + '/';
        const auto below = std::lower_bound(wanted.begin(), wanted.end(), folder);
        if (below != wanted.end() && below->starts_with(folder)) return true;
        // This path lies below a download's own path, or below its partial file's name.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder_path = std::string_view(path).substr(0, slash);
            if (contains_sorted(wanted, folder_path)) return true;
            if (folder_path.ends_with(partial_key) &&
                contains_sorted(wanted, folder_path.substr(0, folder_path.size() - partial_key.size())))
                return true;
        }
        return false;
    };
    std::vector<std::string> kept;
    kept.reserve(deletions.size());
    for (std::string& deletion : deletions) (in_the_way(deletion) ? out : kept).push_back(std::move(deletion));
    deletions = std::move(kept);
    return out;
}

std::optional<std::string> drop_repeated_entries(FileList& server, platform::NameCase names) {
    // The path as the file system tells names apart: where case is ignored, "A.txt" and "a.txt" are one file.
    const PathKeys paths(server, names);
    // Sorted by path and then by position, every run of one path starts with its first entry.
    std::vector<bool> keep(server.size(), true);
    bool repeats = false;
    std::optional<std::size_t> conflict;  // the earliest entry that contradicts the first of its path
    std::size_t run_start = 0;
    for (std::size_t k = 1; k < paths.size(); ++k) {
        if (paths.text_at(k) != paths.text_at(run_start)) {
            run_start = k;
            continue;
        }
        const std::size_t at = paths.index_at(k);
        if (same_contents(server[paths.index_at(run_start)], server[at])) {
            keep[at] = false;
            repeats = true;
        } else if (!conflict || at < *conflict) {
            conflict = at;
        }
    }
    if (conflict) return std::string(server[*conflict].path);
    if (repeats) server.keep_only(keep);
    return std::nullopt;
}

}  // namespace sync_common

/*
 * Compares the server's file list with an index of the target folder and derives what to download
 * and delete. LocalIndex sorts the scanned records by path and, where names ignore case, keeps
 * keys and file ids so that a listed path spelled otherwise matches only the record whose file it
 * opens. LocalComparison runs that lookup once per listed entry, recording named records and
 * listed positions not in place. DeletionGuard, take_deletions_in_the_way and spellings_kept_apart
 * check planned removals and spellings against the disk through a FileLookup.
 */
#include "sync_core/sync_plan.hpp"

#include "sync_core/name_key.hpp"
#include "sync_core/owned_names.hpp"
#include "sync_core/path_order.hpp"

#include <algorithm>
#include <utility>

namespace sync_common {

namespace {

// Requires sorted to be ascending; std::less<> compares the strings with the view without building
// a string.
bool contains_sorted(const std::vector<std::string>& sorted, std::string_view value) {
    return std::binary_search(sorted.begin(), sorted.end(), value, std::less<>{});
}

// The comparison rule of the in-place check: a record found, of the entry's size and fast hash.
bool holds_entry(const FileEntry* found, FileEntryView entry) {
    return found != nullptr && found->size == entry.size && found->fast_hash == entry.fast_hash;
}

// Two entries for one file that would bring the same bytes (their paths may differ in case).
bool same_contents(FileEntryView a, FileEntryView b) {
    return a.size == b.size && a.fast_hash == b.fast_hash && a.sha256 == b.sha256;
}

}  // namespace

// ids_ are kept only where names ignore case; keys_ is built after the sort, so the positions it
// yields index the sorted files_ and ids_.
LocalIndex::LocalIndex(std::vector<FileEntry> files, std::vector<platform::FileId> ids, platform::NameCase names)
    : files_(std::move(files)), names_(names), ids_(std::move(ids)) {
    if (names != platform::NameCase::insensitive) ids_.clear();
    sort_by_path(files_, ids_);
    if (names == platform::NameCase::insensitive) keys_ = KeyedPaths(files_, names);
}

const FileEntry* LocalIndex::find_exact(std::string_view path) const {
    const auto it = std::lower_bound(files_.begin(), files_.end(), path,
                                     [](const FileEntry& e, std::string_view p) { return e.path < p; });
    // Binary search, so files_ must be ordered by path in std::string order.
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

const FileEntry* LocalIndex::find(std::string_view path, FileLookup& lookup) const {
    if (const FileEntry* exact = find_exact(path)) return exact;
    // Without ids nothing can confirm another spelling, so only the exact path matches.
    if (names_ != platform::NameCase::insensitive || ids_.empty()) return nullptr;
    // Records of other spellings: the one whose file the path opens, asked once and only when there is one.
    std::optional<std::optional<platform::FileId>> opened;
    const FileEntry* found = nullptr;
    keys_.for_each_equal(files_, path, [&](std::size_t i) {
        if (found != nullptr) return;
        if (!opened) opened = lookup.open_id(path);
        if (*opened && **opened == ids_[i]) found = &files_[i];
    });
    return found;
}

bool is_in_place(FileEntryView server_entry, const LocalIndex& local, FileLookup& lookup) {
    return holds_entry(local.find(server_entry.path, lookup), server_entry);
}

LocalComparison::LocalComparison(const FileList& server, const LocalIndex& local, FileLookup& lookup)
    : server_(server), local_(local), named_(local.size(), false) {
    const FileEntry* const first = local.files().data();
    for (std::size_t i = 0; i < server.size(); ++i) {
        const FileEntryView entry = server[i];
        const FileEntry* found = local.find(entry.path, lookup);
        // The pointer's distance from the start of local.files() is the record's position, marked
        // as named by the server.
        if (found != nullptr) named_[static_cast<std::size_t>(found - first)] = true;
        // Positions are pushed in increasing order of i, which keeps not_in_place_ sorted for the
        // binary search in in_place.
        if (!holds_entry(found, entry)) not_in_place_.push_back(i);
    }
}

bool LocalComparison::in_place(std::size_t i) const {
    return !std::binary_search(not_in_place_.begin(), not_in_place_.end(), i);
}

std::vector<std::string> LocalComparison::deletions() const {
    std::vector<std::string> out;
    const std::vector<FileEntry>& files = local_.files();
    for (std::size_t k = 0; k < files.size(); ++k) {  // in byte order of the paths
        // Only records that no listed entry found are deleted, and never one of the manifest copy
        // kind.
        if (named_[k] || owned_name(files[k].path, local_.names()).kind == OwnedKind::manifest_copy) continue;
        out.push_back(files[k].path);
    }
    return out;
}

std::vector<std::string> LocalComparison::partial_deletions(const std::vector<std::string>& partial_files) const {
    std::vector<std::string> out;
    if (partial_files.empty()) return out;
    const KeyedPaths listed(server_, local_.names());
    for (const std::string& partial : partial_files) {
        const OwnedName owned = owned_name(partial, local_.names());
        if (owned.kind != OwnedKind::partial_file) continue;
        bool resumed = false;
        // A partial stays while some matching listed entry is not in place, since that entry's
        // download resumes it; a partial of a file already in place is deleted.
        listed.for_each_equal(server_, owned.file, [&](std::size_t i) { resumed = resumed || !in_place(i); });
        if (!resumed) out.push_back(partial);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> partial_files_of_listed(const FileList& server, const std::vector<std::string>& partial_files,
                                                 platform::NameCase names) {
    std::vector<std::string> out;
    if (partial_files.empty()) return out;
    const KeyedPaths listed(server, names);
    for (const std::string& partial : partial_files) {
        const OwnedName owned = owned_name(partial, names);
        if (owned.kind != OwnedKind::partial_file) continue;
        bool of_listed = false;
        // Any match counts here, whether the listed file is in place or not.
        listed.for_each_equal(server, owned.file, [&](std::size_t) { of_listed = true; });
        if (of_listed) out.push_back(partial);
    }
    std::sort(out.begin(), out.end());
    return out;
}

DeletionGuard::DeletionGuard(const FileList& server, platform::NameCase names) : server_(server) {
    // Where names differ by case a listed path is never deleted, and a deletion has no other spelling.
    if (names == platform::NameCase::insensitive) listed_ = KeyedPaths(server, names);
}

// Before the run has synced, any key match keeps the path; afterwards it is kept only while the
// matching listed path opens the same file. Synced, with "Readme" listed and "README" doomed
// opening one file, README stays.
bool DeletionGuard::may_delete(std::string_view path, FileLookup& lookup, bool synced) const {
    bool keep = false;
    // What `path` opens, asked only when a listed path has its key.
    std::optional<std::optional<platform::FileId>> doomed;
    listed_.for_each_equal(server_, path, [&](std::size_t i) {
        if (keep) return;
        if (!synced) {
            keep = true;
            return;
        }
        if (!doomed) doomed = lookup.open_id(path);
        keep = *doomed && lookup.open_id(server_[i].path) == *doomed;
    });
    return !keep;
}

std::vector<std::string> take_deletions_in_the_way(std::vector<std::string>& deletions, const FileList& server,
                                                   const std::vector<std::size_t>& downloads,
                                                   platform::NameCase names) {
    std::vector<std::string> out;
    // Nothing can stand in the way without both a deletion and a download.
    if (deletions.empty() || downloads.empty()) return out;
    auto key = [names](std::string_view path) { return name_key(path, names); };
    std::vector<std::string> wanted;
    wanted.reserve(downloads.size());
    for (const std::size_t i : downloads) wanted.push_back(key(server[i].path));
    std::sort(wanted.begin(), wanted.end());
    auto in_the_way = [&](const std::string& deletion) {
        const std::string path = key(deletion);
        // A download below this path needs it as a folder.
        const std::string folder = path + '/';
        // For deletion "a" and download "a/b.txt", the first key at or after "a/" starts with it,
        // so a goes before the download needs a as a folder.
        const auto below = std::lower_bound(wanted.begin(), wanted.end(), folder);
        if (below != wanted.end() && below->starts_with(folder)) return true;
        // This path lies below a download's own path, or below its partial file's name.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder_path = std::string_view(path).substr(0, slash);
            if (contains_sorted(wanted, folder_path)) return true;
            const OwnedName owned = owned_name(folder_path, names);  // a key is its own key
            if (owned.kind == OwnedKind::partial_file && contains_sorted(wanted, owned.file)) return true;
        }
        return false;
    };
    std::vector<std::string> kept;
    kept.reserve(deletions.size());
    // Splits deletions in two, keeping the original order within each part.
    for (std::string& deletion : deletions) (in_the_way(deletion) ? out : kept).push_back(std::move(deletion));
    deletions = std::move(kept);
    return out;
}

std::optional<std::string> drop_repeated_entries(FileList& server, platform::NameCase names,
                                                 std::vector<OtherSpelling>& other_spellings) {
    // The path as the file system tells names apart: where case is ignored, "A.txt" and "a.txt" are one file.
    const KeyedPaths paths(server, names);
    // Sorted by path and then by position, every run of one path starts with its first entry.
    std::vector<bool> keep(server.size(), true);
    bool repeats = false;
    std::optional<std::size_t> conflict;  // the earliest entry that contradicts the first of its path
    std::size_t run_start = 0;
    // Fewer than two entries give no iterations and nothing to drop.
    for (std::size_t k = 1; k < paths.size(); ++k) {
        if (paths.key_at(server, k) != paths.key_at(server, run_start)) {
            run_start = k;
            continue;
        }
        const std::size_t at = paths.index_at(k);
        const FileEntryView first = server[paths.index_at(run_start)];
        // With names ignoring case, "A.txt" at 0 and "a.txt" at 3 of equal size and hashes drop
        // entry 3 and record a.txt as another spelling of A.txt.
        if (same_contents(first, server[at])) {
            keep[at] = false;
            repeats = true;
            if (server[at].path != first.path)
                other_spellings.push_back({std::string(server[at].path), std::string(first.path)});
        } else if (!conflict || at < *conflict) {
            conflict = at;
        }
    }
    // A conflict rejects the whole list: recorded spellings are cleared, the list is left
    // unfiltered and the earliest contradicting path is returned.
    if (conflict) {
        other_spellings.clear();
        return std::string(server[*conflict].path);
    }
    if (repeats) server.keep_only(keep);
    return std::nullopt;
}

std::vector<const OtherSpelling*> spellings_kept_apart(const std::vector<OtherSpelling>& other_spellings,
                                                       FileLookup& lookup) {
    std::vector<const OtherSpelling*> out;
    for (const OtherSpelling& spelling : other_spellings) {
        const std::optional<platform::FileId> kept = lookup.open_id(spelling.kept);
        // Listed when the kept path does not open, or when the other spelling opens a different
        // file; the pointers stay valid only while other_spellings is unchanged.
        if (!kept || lookup.open_id(spelling.path) != kept) out.push_back(&spelling);
    }
    return out;
}

}  // namespace sync_common

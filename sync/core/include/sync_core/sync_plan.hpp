#pragma once
// Comparing the server's file list with the local folder: what to download, what to delete, and
// which manifests cannot be planned at all. No I/O.

#include "sync_core/file_entry.hpp"
#include "sync_core/file_list.hpp"
#include "sync_core/owned_names.hpp"
#include "sync_core/platform.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sync_common {

// Local files by path, from a scan of the target folder: the records sorted by the bytes of their
// paths (as a scan returns them), found by binary search. A sorted list instead of a tree keeps a
// folder of many files to one allocation. Where the file system ignores letter case, a path is found
// as the file system would find it: the record of exactly that path when there is one, otherwise one
// whose path differs only in case, reached through names the folders hold in no other spelling.
class LocalIndex {
public:
    LocalIndex() = default;
    // Sorts `files` by path where needed; of records repeating a path, the last counts.
    explicit LocalIndex(std::vector<FileEntry> files, platform::NameCase names = platform::NameCase::sensitive);

    [[nodiscard]] const FileEntry* find(std::string_view path) const;
    // In ascending byte order of the paths.
    [[nodiscard]] const std::vector<FileEntry>& files() const noexcept { return files_; }
    [[nodiscard]] std::size_t size() const noexcept { return files_.size(); }

private:
    [[nodiscard]] const FileEntry* find_exact(std::string_view path) const;
    // Whether some record is `path` or lies below it, spelled byte for byte.
    [[nodiscard]] bool holds_name(std::string_view path) const;
    // Whether the file system, looking `path` up, comes to `record` (whose key is the same): at each level
    // where the spellings differ, the folder holds no name spelled as `path` has it. Where it holds both
    // spellings, it tells them apart (a folder that heeds case, or a tree made where names do).
    [[nodiscard]] bool reached_by(std::string_view path, std::string_view record) const;

    std::vector<FileEntry> files_;
    // Where names ignore case: each record's name key (name_key.hpp), with the record's position, sorted.
    std::vector<std::pair<std::string, std::size_t>> folded_;
};

inline LocalIndex index_by_path(std::vector<FileEntry> files,
                                platform::NameCase names = platform::NameCase::sensitive) {
    return LocalIndex(std::move(files), names);
}

// In place: the local index holds this path (bytes; where names ignore case, as the index finds it)
// with the same size and the same fast hash (two empty texts are equal). The sha256 plays no part;
// the download checks it. A local file whose path differs only in case stays under its own spelling.
bool is_in_place(FileEntryView server_entry, const LocalIndex& local);

// The positions in `server` of the entries that are not in place, in manifest order.
std::vector<std::size_t> entries_not_in_place(const FileList& server, const LocalIndex& local);

// Local paths that the server does not list, in byte order, leaving out the manifest copy directly in
// the target. Where names ignore case, a local path equal to a server path but for case is the file
// that the downloads bring into place under the server's name, and stays, unless the folder also holds
// the server's spelling (LocalIndex::find tells which file a listed path leads to).
std::vector<std::string> plan_deletions(const FileList& server, const LocalIndex& local, platform::NameCase names);

// Partial files (paths ending in ".part") that no download will resume: those whose file the server
// does not list, or lists and finds in place. In byte order.
std::vector<std::string> plan_partial_deletions(const FileList& server, const LocalIndex& local,
                                                const std::vector<std::string>& partial_files,
                                                platform::NameCase names);

// Takes out of `deletions` (byte order, kept) those that stand in the way of a download (`downloads`
// are positions in `server`): a file where a download needs a folder (`docs` for `docs/readme`), and
// anything below a download's own path (`docs/readme` for `docs`). Returns them in byte order; they go
// before the downloads.
std::vector<std::string> take_deletions_in_the_way(std::vector<std::string>& deletions, const FileList& server,
                                                   const std::vector<std::size_t>& downloads, platform::NameCase names);

// Keeps the first of entries that repeat a path with the same size and hashes. Returns the first path
// listed twice with different contents (nothing is removed then); such a manifest cannot be synced.
// Where names ignore case, paths that differ only in case name one file and count as repeats.
std::optional<std::string> drop_repeated_entries(FileList& server, platform::NameCase names);

}  // namespace sync_common

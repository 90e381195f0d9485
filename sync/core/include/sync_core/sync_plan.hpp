#pragma once
// Comparing the server's file list with the local folder: what to download, what to delete, and
// which manifests cannot be planned at all. No I/O of its own: where a listed path could name a local
// file of another spelling, the file system is asked through a FileLookup.

#include "sync_core/file_entry.hpp"
#include "sync_core/file_list.hpp"
#include "sync_core/file_lookup.hpp"
#include "sync_core/keyed_paths.hpp"
#include "sync_core/platform.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// Local files by path, from a scan of the target folder: the records sorted by the bytes of their
// paths (as a scan returns them), found by binary search. A sorted list instead of a tree: one block
// of records for the whole folder, beside each record's own texts. A listed path finds the record of
// exactly its spelling. Where names ignore case and there is none, the path may still open a file
// that the scan listed under another spelling (`D/x` for `d/x`), or may not (a folder that heeds case,
// or one that holds `d` beside `D` as a file, an empty folder or a link): the file system is asked
// which file the path opens, and that file's id picks the record. Such records are found by their
// name keys, kept compact (keyed_paths.hpp), and the ids the scan read.
class LocalIndex {
public:
    LocalIndex() = default;
    // Sorts `files` by path where needed; of records repeating a path, the last counts. `ids` is empty or
    // holds each file's id by position (kept only where names ignore case: a record without one is found
    // by its own spelling alone).
    LocalIndex(std::vector<FileEntry> files, std::vector<platform::FileId> ids, platform::NameCase names);

    // The record that `path` names: its own spelling, else the one whose file `path` opens.
    [[nodiscard]] const FileEntry* find(std::string_view path, FileLookup& lookup) const;
    // In ascending byte order of the paths.
    [[nodiscard]] const std::vector<FileEntry>& files() const noexcept { return files_; }
    [[nodiscard]] std::size_t size() const noexcept { return files_.size(); }
    [[nodiscard]] platform::NameCase names() const noexcept { return names_; }

private:
    [[nodiscard]] const FileEntry* find_exact(std::string_view path) const;

    std::vector<FileEntry> files_;
    platform::NameCase names_ = platform::NameCase::sensitive;
    // Where names ignore case: the ids by position, and the records by name key.
    std::vector<platform::FileId> ids_;
    KeyedPaths keys_;
};

inline LocalIndex index_by_path(std::vector<FileEntry> files, platform::NameCase names) {
    return LocalIndex(std::move(files), {}, names);
}

// In place: the path names a local record (LocalIndex::find) with the same size and the same fast hash
// (two empty texts are equal). The sha256 plays no part; the download checks it. A local file of
// another spelling that the path opens stays under its own spelling.
bool is_in_place(FileEntryView server_entry, const LocalIndex& local, FileLookup& lookup);

// The server list compared with a local index once: the record each listed path names is found once (the
// file system asked at most once per path), for the in-place check, the deletions and the partial files.
// It reads `server` and `local` as long as it lives.
class LocalComparison {
public:
    LocalComparison(const FileList& server, const LocalIndex& local, FileLookup& lookup);

    // The positions in `server` of the entries that are not in place, in manifest order.
    [[nodiscard]] const std::vector<std::size_t>& not_in_place() const noexcept { return not_in_place_; }
    [[nodiscard]] std::vector<std::size_t> release_not_in_place() noexcept { return std::move(not_in_place_); }

    // Local paths that no listed path names, in byte order, leaving out the manifest copy directly in the
    // target. Where names ignore case, a local path equal to a server path but for case stays when that
    // server path opens it: it is the file the downloads bring into place under the server's name. The
    // list is carried out after the downloads, each path asked about again then (DeletionGuard).
    [[nodiscard]] std::vector<std::string> deletions() const;

    // Partial files that no download will resume: those whose file the server does not list, or lists and
    // finds in place (its name compared by key: every spelling of it). In byte order.
    [[nodiscard]] std::vector<std::string> partial_deletions(const std::vector<std::string>& partial_files) const;

private:
    [[nodiscard]] bool in_place(std::size_t i) const;

    const FileList& server_;
    const LocalIndex& local_;
    std::vector<std::size_t> not_in_place_;
    std::vector<bool> named_;  // by local record: some listed path names it
};

// The partial files of listed files, any spelling (by key), in byte order: once every listed file is in
// place no download resumes them, and one of another spelling than the download's own is left over.
std::vector<std::string> partial_files_of_listed(const FileList& server, const std::vector<std::string>& partial_files,
                                                 platform::NameCase names);

// Whether a planned deletion may be carried out now: never a file that a listed path opens at that moment
// (after the downloads, one of another spelling may be the very file a download wrote), and nothing under a
// listed name at all (by key) unless the run is known to have brought every file into place: not before the
// downloads, nor after a run that failed. Only paths with a listed path of their key are asked about; where
// names differ by case, no deletion has one. It reads `server` as long as it lives.
class DeletionGuard {
public:
    DeletionGuard(const FileList& server, platform::NameCase names);
    [[nodiscard]] bool may_delete(std::string_view path, FileLookup& lookup, bool synced) const;

private:
    const FileList& server_;
    KeyedPaths listed_;  // where names ignore case
};

// Takes out of `deletions` (byte order, kept) those that stand in the way of a download (`downloads`
// are positions in `server`): a file where a download needs a folder (`docs` for `docs/readme`), and
// anything below a download's own path (`docs/readme` for `docs`). Returns them in byte order; they go
// before the downloads.
std::vector<std::string> take_deletions_in_the_way(std::vector<std::string>& deletions, const FileList& server,
                                                   const std::vector<std::size_t>& downloads, platform::NameCase names);

// A listed path left out of the list as a repeat of one listed before it in another spelling.
struct OtherSpelling {
    std::string path;
    std::string kept;  // the one the downloads bring into place
};

// Keeps the first of entries that repeat a path with the same size and hashes. Returns the first path
// listed twice with different contents (nothing is removed then); such a manifest cannot be synced.
// Where names ignore case, paths that differ only in case name one file and count as repeats; those left
// out are added to `other_spellings`, for the run to check that each opens the file its kept spelling opens.
std::optional<std::string> drop_repeated_entries(FileList& server, platform::NameCase names,
                                                 std::vector<OtherSpelling>& other_spellings);

// Those of `other_spellings` whose path does not open the very file its kept spelling opens (a folder on the
// way that holds both spellings keeps them apart), in their order.
std::vector<const OtherSpelling*> spellings_kept_apart(const std::vector<OtherSpelling>& other_spellings,
                                                       FileLookup& lookup);

}  // namespace sync_common

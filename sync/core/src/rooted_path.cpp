/*
 * Reaches files below a target folder one name at a time through platform::Folder.
 * open_rooted_place descends along the '/'-separated relative path and returns the folder holding
 * its last name, together with that name; open_rooted_folder goes one step further into that name.
 * remove_leftover_folder empties a tree of subfolders and partial files depth first, then removes
 * its top, and TargetLookup keeps its last opened folder so that ids of names in one folder need
 * one open.
 */
#include "sync_core/rooted_path.hpp"

#include "sync_core/owned_names.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sync_common {
namespace {

using Reach = platform::Folder::Reach;

// A leftover tree deeper than this is left alone: the download that needs its place reports it.
constexpr int kMaxLeftoverDepth = 32;

// An empty piece, as between the slashes of "a//b" or after a trailing slash, gives nothing, which
// ends the walk with Reach::failed.
std::optional<platform::NativeName> native_name(std::string_view utf8) {
    const std::optional<std::filesystem::path> name = platform::utf8_to_path(utf8);
    if (!name || name->empty()) return std::nullopt;
    return name->native();
}

bool is_partial_name(std::string_view name) {
    return owned_name(name, platform::native_name_case()).kind == OwnedKind::partial_file;
}

// Empties the folder `relative` of folders and partial files, depth first.
bool empty_leftover_folder(const std::filesystem::path& target, const std::string& relative, int depth) {
    // Past the depth limit the tree counts as not emptied, so remove_leftover_folder leaves it
    // standing.
    if (depth > kMaxLeftoverDepth) return false;
    platform::Folder folder;
    if (open_rooted_folder(target, relative, folder) != Reach::ok) return false;
    std::vector<platform::DirectoryEntry> entries;
    if (!folder.list(entries)) return false;
    bool emptied = true;
    for (const platform::DirectoryEntry& entry : entries) {
        const std::optional<std::string> name = platform::name_to_utf8(entry.name);
        if (!name) {
            emptied = false;
        } else if (entry.kind == platform::EntryKind::directory) {
            // A subfolder is removed only once its own contents went; emptied is tested last so
            // that an earlier failure does not skip the removals that can still be done.
            emptied = empty_leftover_folder(target, relative + '/' + *name, depth + 1) &&
                      folder.remove_folder(entry.name) && emptied;
        } else if (entry.kind == platform::EntryKind::regular_file && is_partial_name(*name)) {
            emptied = folder.remove(entry.name) && emptied;
        } else {
            emptied = false;  // a file of the user's, a link, a device: never removed here
        }
    }
    return emptied;
}

}  // namespace

// For "a/b/c" it descends into a, then b, creating them when create is set, and returns that
// folder with the name c; the first step that fails ends the loop and its reach is returned.
RootedPlace open_rooted_place(const std::filesystem::path& target, std::string_view relative, bool create) {
    RootedPlace place;
    place.reach = place.folder.open(target);
    std::size_t start = 0;
    while (place.reach == Reach::ok) {
        const std::size_t slash = relative.find('/', start);
        const std::optional<platform::NativeName> name = native_name(
            relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (!name) {
            place.reach = Reach::failed;
        } else if (slash == std::string_view::npos) {
            place.name = *name;
            return place;
        } else {
            place.reach = place.folder.descend(*name, create);
            start = slash + 1;
        }
    }
    return place;
}

// The caller's folder is replaced only on success and is left untouched otherwise.
Reach open_rooted_folder(const std::filesystem::path& target, std::string_view relative, platform::Folder& folder) {
    RootedPlace place = open_rooted_place(target, relative, false);
    if (place.reach != Reach::ok) return place.reach;
    const Reach reach = place.folder.descend(place.name, false);
    if (reach == Reach::ok) folder = std::move(place.folder);
    return reach;
}

bool remove_leftover_folder(const std::filesystem::path& target, std::string_view relative) {
    const std::string path(relative);
    // The top folder is removed only when every entry below it went.
    if (!empty_leftover_folder(target, path, 0)) return false;
    const RootedPlace place = open_rooted_place(target, path, false);
    return place.reach == Reach::ok && place.folder.remove_folder(place.name);
}

std::optional<platform::FileId> TargetLookup::open_id(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // For "a/b/c.txt" folders is "a/b/" and last is "c.txt"; a path without a slash has empty
    // folders and is looked up in the target itself.
    const std::string_view folders = path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
    const std::string_view last = path.substr(folders.size());
    // A failed open is remembered as well: folder_ stays closed under the same folder_path_, so
    // later names in that folder return nothing without another try.
    if (!asked_ || folders != folder_path_) {
        asked_ = false;
        folder_ = platform::Folder();
        const Reach reach = folders.empty()
                                ? folder_.open(target_)
                                : open_rooted_folder(target_, folders.substr(0, folders.size() - 1), folder_);
        if (reach != Reach::ok) folder_ = platform::Folder();
        folder_path_ = folders;
        asked_ = true;
    }
    if (!folder_.is_open()) return std::nullopt;
    const std::optional<platform::NativeName> name = native_name(last);
    if (!name) return std::nullopt;
    return folder_.file_id(*name);
}

}  // namespace sync_common

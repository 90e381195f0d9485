#include "sync_core/folder_scan.hpp"

#include "sync_core/file_hash.hpp"
#include "sync_core/owned_names.hpp"
#include "sync_core/path_order.hpp"
#include "sync_core/path_safety.hpp"
#include "sync_core/platform.hpp"

#include <algorithm>

namespace sync_common {
namespace {

class Walker {
public:
    Walker(std::vector<FileEntry>& files, ScanOutcome& outcome, std::vector<std::string>* partial_files,
           std::vector<platform::FileId>* ids)
        : files_(files), outcome_(outcome), partial_files_(partial_files), ids_(ids) {}

    // Depth-first below `root`. Each pending folder carries its relative path with a trailing '/';
    // an explicit stack keeps deep trees from exhausting the call stack.
    void walk(const std::filesystem::path& root) {
        std::vector<Pending> stack;
        stack.push_back({root, std::string(), platform::real_path(root)});
        std::vector<platform::DirectoryEntry> entries;
        while (!stack.empty()) {
            Pending folder = std::move(stack.back());
            stack.pop_back();
            entries.clear();
            if (!platform::list_directory(folder.path, entries)) skip();
            for (platform::DirectoryEntry& entry : entries) {
                const auto name = platform::name_to_utf8(entry.name);
                if (!name) {
                    skip();
                    continue;
                }
                switch (entry.kind) {
                case platform::EntryKind::directory: {
                    // A folder that really is elsewhere is a link the system does not mark: not followed.
                    std::filesystem::path path = folder.path / entry.name;
                    std::optional<NativeName> real = folder.real ? platform::real_path(path) : std::nullopt;
                    if (real && !platform::is_real_entry(*real, *folder.real, entry.name)) break;
                    stack.push_back({std::move(path), folder.prefix + *name + '/', std::move(real)});
                    break;
                }
                case platform::EntryKind::regular_file:
                    add_file(folder, entry.name, folder.prefix + *name, *name);
                    break;
                case platform::EntryKind::unknown: skip(); break;
                default: break;  // links are never followed; devices and the like are not files
                }
            }
        }
    }

private:
    using NativeName = std::filesystem::path::string_type;

    struct Pending {
        std::filesystem::path path;
        std::string prefix;
        std::optional<NativeName> real;  // where the folder really is, when the system tells (real_path)
    };

    void skip() {
        outcome_.complete = false;
        ++outcome_.skipped;
    }

    void add_file(const Pending& folder, const NativeName& native_name, std::string relative, std::string_view name) {
        const std::filesystem::path path = folder.path / native_name;
        if (!is_safe_relative_path(relative)) return;
        if (owned_name(name, names_).kind == OwnedKind::partial_file) {
            if (partial_files_ != nullptr) partial_files_->push_back(std::move(relative));
            return;
        }

        FileEntry entry;
        entry.path = std::move(relative);
        platform::InputFile file;
        // The entry was a plain file when listed; a link that has taken its place is refused, and so is one the
        // system does not mark, whose file really is elsewhere: recorded without contents, it is never in place.
        if (file.open(path, platform::InputFile::FinalLink::refuse) && folder.real) {
            const std::optional<NativeName> real = file.real_path();
            if (real && !platform::is_real_entry(*real, *folder.real, native_name)) file.close();
        }
        if (file.is_open()) {
            entry.size = file.size().value_or(0);
            entry.fast_hash = fast_hash_open_file(file, entry.size);
        } else {
            entry.size = platform::file_size(path).value_or(0);
        }
        if (ids_ != nullptr) ids_->push_back(file.id());
        files_.push_back(std::move(entry));
    }

    std::vector<FileEntry>& files_;
    ScanOutcome& outcome_;
    std::vector<std::string>* partial_files_;
    std::vector<platform::FileId>* ids_;
    const platform::NameCase names_ = platform::native_name_case();
};

std::vector<FileEntry> scan(const std::filesystem::path& target, ScanOutcome& outcome,
                            std::vector<std::string>* partial_files, std::vector<platform::FileId>* ids) {
    outcome = ScanOutcome{};
    std::vector<FileEntry> files;
    std::vector<platform::FileId> no_ids;
    try {
        std::error_code ec;
        const auto status = std::filesystem::status(target, ec);
        if (status.type() == std::filesystem::file_type::not_found) return files;
        if (ec || status.type() != std::filesystem::file_type::directory) {
            // A target that is a file, or whose status cannot be read, cannot be walked.
            outcome.complete = false;
            ++outcome.skipped;
            return files;
        }
        // In the form without a length limit: the paths below may be longer than the target's.
        Walker(files, outcome, partial_files, ids).walk(platform::long_path_form(target));
        sort_by_path(files, ids != nullptr ? *ids : no_ids);
    } catch (const std::exception&) {
        // Out of memory while naming paths: report what was found as incomplete rather than throw, sorted
        // without the room that keeping ids beside the records takes.
        outcome.complete = false;
        ++outcome.skipped;
        if (ids != nullptr) ids->clear();
        std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    }
    if (partial_files != nullptr) std::sort(partial_files->begin(), partial_files->end());
    return files;
}

}  // namespace

std::vector<FileEntry> scan_local_files(const std::filesystem::path& target, ScanOutcome& outcome) {
    return scan(target, outcome, nullptr, nullptr);
}

std::vector<FileEntry> scan_local_files(const std::filesystem::path& target, ScanOutcome& outcome,
                                        std::vector<std::string>& partial_files, std::vector<platform::FileId>* ids) {
    partial_files.clear();
    if (ids != nullptr) ids->clear();
    return scan(target, outcome, &partial_files, ids);
}

std::vector<FileEntry> scan_local_files(const std::filesystem::path& target) {
    ScanOutcome outcome;
    return scan_local_files(target, outcome);
}

}  // namespace sync_common

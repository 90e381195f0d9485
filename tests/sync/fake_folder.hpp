#pragma once
// A target folder as a file system holds it, without a disk, for the plan's one question (FileLookup): files,
// folders and links by path, each file with an id of its own. It looks names up as a folder that heeds case does
// (exactly), or as Windows and Wine do where names ignore case: the name as spelled where the folder holds it,
// otherwise the first name of the same key. It counts the questions, and can be changed as a download or a
// deletion changes a real folder.

#include "sync_core/file_entry.hpp"
#include "sync_core/file_lookup.hpp"
#include "sync_core/name_key.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/sync_plan.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sync_test {

class FakeFolder final : public sync_common::FileLookup {
public:
    enum class Lookup { exact, ignoring_case };
    enum class Kind { file, folder, link };
    struct Node {
        Kind kind;
        std::string fast_hash;  // a file's contents, as the plan compares them
        std::uint64_t id;       // a file's
    };

    // `entries`: "a/b" a file whose fast hash is "f", "a/b=h" one whose fast hash is "h", "a/" a folder, "a@" a
    // link. The folders on the way of each entry are there too.
    FakeFolder(const std::vector<std::string>& entries, Lookup lookup) : lookup_(lookup) {
        for (const std::string& entry : entries) {
            if (entry.ends_with('/')) {
                add(entry.substr(0, entry.size() - 1), Kind::folder, "");
            } else if (entry.ends_with('@')) {
                add(entry.substr(0, entry.size() - 1), Kind::link, "");
            } else {
                const std::size_t eq = entry.find('=');
                add(entry.substr(0, eq), Kind::file, eq == std::string::npos ? "f" : entry.substr(eq + 1));
            }
        }
    }

    std::optional<sync_common::platform::FileId> open_id(std::string_view path) override {
        ++asked;
        const std::optional<std::string> found = resolve(path);
        if (!found || nodes_.at(*found).kind != Kind::file) return std::nullopt;
        return sync_common::platform::FileId{1, nodes_.at(*found).id};
    }

    // The files as a scan lists them (nothing below a link), with their ids, indexed as the sync run does.
    [[nodiscard]] sync_common::LocalIndex index(sync_common::platform::NameCase names) const {
        std::vector<sync_common::FileEntry> files;
        std::vector<sync_common::platform::FileId> ids;
        for (const auto& [path, node] : nodes_) {
            if (node.kind != Kind::file) continue;
            files.push_back({path, 1, node.fast_hash, ""});
            ids.push_back({1, node.id});
        }
        return sync_common::LocalIndex(std::move(files), std::move(ids), names);
    }

    // What a download of `path` does: the folders on the way looked up (missing ones made as `path` spells them),
    // then the file renamed into place over the one the name finds, or made under `path`'s spelling. False where
    // a download is refused: a file or a link on the way, a link or a folder that is not empty at the end.
    bool write(std::string_view path, const std::string& fast_hash) {
        std::string at;
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
            const std::string_view name = path.substr(start, slash - start);
            const std::optional<std::string> child = find_child(at, name);
            if (child && nodes_.at(*child).kind != Kind::folder) return false;
            if (!child) add(join(at, name), Kind::folder, "");
            at = child ? *child : join(at, name);
            start = slash + 1;
        }
        std::optional<std::string> file = find_child(at, path.substr(start));
        if (file && nodes_.at(*file).kind == Kind::folder && !has_children(*file)) {
            // An empty folder where the file goes gives way, as a leftover of the tree's old shape.
            nodes_.erase(*file);
            file = find_child(at, path.substr(start));
        }
        if (file && nodes_.at(*file).kind != Kind::file) return false;
        add(file ? *file : join(at, path.substr(start)), Kind::file, fast_hash);
        return true;
    }

    // What deleting `path` does: its name looked up in its folder, and the file or link removed.
    void remove(std::string_view path) {
        const std::optional<std::string> found = resolve(path);
        if (found && nodes_.at(*found).kind != Kind::folder) nodes_.erase(*found);
    }

    // Every entry as "path" (a file, with "=hash" unless it is "f"), "path/" or "path@", in byte order.
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& [path, node] : nodes_) {
            switch (node.kind) {
            case Kind::file: out.push_back(node.fast_hash == "f" ? path : path + "=" + node.fast_hash); break;
            case Kind::folder: out.push_back(path + "/"); break;
            case Kind::link: out.push_back(path + "@"); break;
            }
        }
        return out;
    }

    int asked = 0;

private:
    static std::string join(const std::string& folder, std::string_view name) {
        return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
    }

    [[nodiscard]] bool has_children(const std::string& folder) const {
        const auto next = nodes_.upper_bound(folder + "/");
        return next != nodes_.end() && next->first.starts_with(folder + "/");
    }

    void add(const std::string& path, Kind kind, std::string fast_hash) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            nodes_.try_emplace(path.substr(0, slash), Node{Kind::folder, "", 0});
        nodes_[path] = Node{kind, std::move(fast_hash), next_id_++};
    }

    // The entry `name` of the folder `folder` (both as held), as this file system looks names up.
    [[nodiscard]] std::optional<std::string> find_child(const std::string& folder, std::string_view name) const {
        const std::string exact = join(folder, name);
        if (nodes_.contains(exact)) return exact;
        if (lookup_ == Lookup::exact) return std::nullopt;
        const std::string key = sync_common::name_key(name, sync_common::platform::NameCase::insensitive);
        for (const auto& [path, node] : nodes_) {
            const std::size_t slash = path.rfind('/');
            const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
            const std::string_view own = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
            if (parent == folder && sync_common::name_key(own, sync_common::platform::NameCase::insensitive) == key)
                return path;
        }
        return std::nullopt;
    }

    // The entry `path` leads to, through folders only (a link on the way leads nowhere).
    [[nodiscard]] std::optional<std::string> resolve(std::string_view path) const {
        std::string at;
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
            const std::optional<std::string> child = find_child(at, path.substr(start, slash - start));
            if (!child || nodes_.at(*child).kind != Kind::folder) return std::nullopt;
            at = *child;
            start = slash + 1;
        }
        return find_child(at, path.substr(start));
    }

    Lookup lookup_;
    std::map<std::string, Node> nodes_;
    std::uint64_t next_id_ = 1;
};

}  // namespace sync_test

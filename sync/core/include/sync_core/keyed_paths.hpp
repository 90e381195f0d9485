#pragma once
// A list's paths in the order of their name keys (name_key.hpp), to find every path that names one file. Where
// names ignore case the keys are kept one after another in one text, and each path adds 12 bytes of position;
// where names differ by case a path is its own key and is read from the list. So the keys of a list of millions of
// small entries add little to the list itself.

#include "sync_core/name_key.hpp"
#include "sync_core/platform.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// `List` is anything whose `list[i].path` reads as text for i below `list.size()` (a FileList, a vector of
// FileEntry). The list is not kept: every call that reads keys is given it again, and it must be the list the keys
// were made from, unchanged (its copy or its move will do).
class KeyedPaths {
public:
    KeyedPaths() = default;

    template <class List>
    KeyedPaths(const List& list, platform::NameCase names) : folded_(names == platform::NameCase::insensitive) {
        if (list.size() > kMaxPosition) throw std::length_error("too many paths to key");
        keys_.reserve(list.size());
        if (folded_) {
            // Exactly the room the keys take: grown by doubling, the text of a long list would pass twice its size.
            std::size_t total = 0;
            for (std::size_t i = 0; i < list.size(); ++i) total += name_key_size(std::string_view(list[i].path), names);
            if (total > kMaxPosition) throw std::length_error("paths too long to key");
            texts_.reserve(total);
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            Key key{0, 0, static_cast<std::uint32_t>(i)};
            if (folded_) {
                key.offset = static_cast<std::uint32_t>(texts_.size());
                append_name_key(texts_, std::string_view(list[i].path), names);
                key.length = static_cast<std::uint32_t>(texts_.size() - key.offset);
            }
            keys_.push_back(key);
        }
        std::sort(keys_.begin(), keys_.end(), [&](const Key& a, const Key& b) {
            const std::string_view x = text(list, a);
            const std::string_view y = text(list, b);
            return x != y ? x < y : a.index < b.index;
        });
    }

    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
    // The k-th key in order, and the position in the list of its path; paths of one key follow in list order.
    template <class List>
    [[nodiscard]] std::string_view key_at(const List& list, std::size_t k) const {
        return text(list, keys_[k]);
    }
    [[nodiscard]] std::size_t index_at(std::size_t k) const { return keys_[k].index; }

    // Calls `visit` with the position in the list of each path whose key is that of `path`, in list order.
    template <class List, class Visit>
    void for_each_equal(const List& list, std::string_view path, Visit&& visit) const {
        const std::string folded = folded_ ? name_key(path, platform::NameCase::insensitive) : std::string();
        const std::string_view wanted = folded_ ? std::string_view(folded) : path;
        auto it = std::lower_bound(keys_.begin(), keys_.end(), wanted,
                                   [&](const Key& key, std::string_view p) { return text(list, key) < p; });
        for (; it != keys_.end() && text(list, *it) == wanted; ++it) visit(std::size_t{it->index});
    }

private:
    static constexpr std::size_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();

    struct Key {
        std::uint32_t offset;  // of the path's key in texts_
        std::uint32_t length;
        std::uint32_t index;  // in the list
    };

    template <class List>
    [[nodiscard]] std::string_view text(const List& list, const Key& key) const {
        if (!folded_) return std::string_view(list[key.index].path);
        return std::string_view(texts_).substr(key.offset, key.length);
    }

    bool folded_ = false;
    std::string texts_;
    std::vector<Key> keys_;
};

}  // namespace sync_common

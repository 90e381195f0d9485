#pragma once
// The server's file list, kept compact: a manifest of millions of small entries must stay a small multiple
// of its body in memory. Each record is 32 bytes: its size and, for each of its three texts, where the text
// lies, either in the text the list was read from (the manifest body, which outlives the list) or, for a text
// that had to be decoded, in the list's own storage. Records are read as FileEntryView; a download job
// takes a FileEntry copy of its one record.

#include "sync_core/file_entry.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// A FileEntry read in place. Its texts stay valid as long as what they view: the list it came from (while
// nothing is added to it), or the FileEntry it was made from.
struct FileEntryView {
    std::string_view path;
    std::uint64_t size = 0;
    std::string_view fast_hash;
    std::string_view sha256;

    FileEntryView() = default;
    FileEntryView(std::string_view path_, std::uint64_t size_, std::string_view fast_hash_, std::string_view sha256_)
        : path(path_), size(size_), fast_hash(fast_hash_), sha256(sha256_) {}
    // Implicit: whatever reads a view reads a FileEntry as well.
    FileEntryView(const FileEntry& entry) noexcept  // NOLINT(google-explicit-constructor)
        : path(entry.path), size(entry.size), fast_hash(entry.fast_hash), sha256(entry.sha256) {}

    [[nodiscard]] FileEntry to_entry() const {
        return FileEntry{std::string(path), size, std::string(fast_hash), std::string(sha256)};
    }
};

class FileList {
public:
    // Where one text of a record lies: `offset` into the source text, or into the list's own storage when
    // its top bit is set.
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Record {
        Text path;
        Text fast_hash;
        Text sha256;
        std::uint64_t size = 0;
    };

    FileList() = default;
    // A list whose records may view `source` (kept by reference: it must outlive the list).
    explicit FileList(std::string_view source) noexcept : source_(source) {}
    // A list holding copies of `entries`' texts, in their order (for small lists, and tests).
    FileList(const std::vector<FileEntry>& entries);  // NOLINT(google-explicit-constructor)

    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] bool empty() const noexcept { return records_.empty(); }
    [[nodiscard]] FileEntryView operator[](std::size_t i) const { return view(records_[i]); }
    [[nodiscard]] std::string_view source() const noexcept { return source_; }

    // The text [offset, offset + length) of the source, which must lie inside it.
    [[nodiscard]] static Text slice(std::size_t offset, std::size_t length) noexcept {
        return Text{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
    }
    // A copy of `text` in the list's own storage. False when the storage would pass its bound (2 GiB).
    bool store(std::string_view text, Text& out);
    // Whether a record can point at a text of the source that ends at `end` (the first 2 GiB).
    [[nodiscard]] static bool can_slice(std::size_t end) noexcept { return end < kStoredBit; }

    void reserve(std::size_t records) { records_.reserve(records); }
    void push_back(const Record& record) { records_.push_back(record); }
    // Keeps the records whose flag is set, in their order, without copying any text.
    void keep_only(const std::vector<bool>& keep);

    [[nodiscard]] FileEntryView view(const Record& record) const {
        return FileEntryView(text(record.path), record.size, text(record.fast_hash), text(record.sha256));
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FileEntryView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FileEntryView;

        const_iterator() = default;
        const_iterator(const FileList* list, std::size_t i) noexcept : list_(list), i_(i) {}
        FileEntryView operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.i_ == b.i_; }

    private:
        const FileList* list_ = nullptr;
        std::size_t i_ = 0;
    };
    [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
    [[nodiscard]] const_iterator end() const noexcept { return {this, records_.size()}; }

private:
    static constexpr std::uint32_t kStoredBit = std::uint32_t{1} << 31;

    [[nodiscard]] std::string_view text(Text t) const noexcept {
        if (t.offset & kStoredBit) return std::string_view(stored_).substr(t.offset & ~kStoredBit, t.length);
        return source_.substr(t.offset, t.length);
    }

    std::string_view source_;
    std::string stored_;  // decoded texts, one after another
    std::vector<Record> records_;
};

}  // namespace sync_common

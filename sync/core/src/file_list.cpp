/*
 * Keeps the text of all entries in one shared string. Each record holds an offset and a length
 * into that string instead of strings of its own.
 */
#include "sync_core/file_list.hpp"

#include <stdexcept>

namespace sync_common {

FileList::FileList(const std::vector<FileEntry>& entries) {
    records_.reserve(entries.size());
    for (const FileEntry& entry : entries) {
        Record record;
        record.size = entry.size;
        if (!store(entry.path, record.path) || !store(entry.fast_hash, record.fast_hash) ||
            !store(entry.sha256, record.sha256))
            throw std::length_error("file list too large");
        records_.push_back(record);
    }
}

bool FileList::store(std::string_view text, Text& out) {
    // Stored offsets carry kStoredBit, so an offset plus a length must stay below that bit. A list
    // too large for this makes the constructor throw length_error.
    if (text.size() >= kStoredBit - stored_.size()) return false;
    out = Text{static_cast<std::uint32_t>(stored_.size()) | kStoredBit, static_cast<std::uint32_t>(text.size())};
    stored_.append(text);
    return true;
}

// Compacts the records in place and keeps their order. keep needs one flag for each record.
void FileList::keep_only(const std::vector<bool>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (keep[i]) records_[kept++] = records_[i];
    records_.resize(kept);
}

}  // namespace sync_common

#pragma once
// Reads the file list out of a manifest body. Not a general JSON parser: it finds the list by a plain
// search for the "files" key, reads the file objects and steps over everything else, and rejects the
// whole manifest for one bad object.

#include "sync_core/file_entry.hpp"
#include "sync_core/file_list.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

class ManifestReader {
public:
    // `text` must outlive the reader.
    explicit ManifestReader(std::string_view body) noexcept : text(body) {}

    // Reads the manifest's records in list order into `files`, which must be empty and is made to view the
    // reader's text (which must outlive it); true when the manifest is accepted. Texts without escapes are
    // kept as slices of the body, so that the list stays a small part of it.
    bool read_manifest_files(FileList& files);
    // The same, appended to `files` as FileEntry copies.
    bool read_manifest_files(std::vector<FileEntry>& files);
    // One string with its escapes decoded (\uXXXX to UTF-8); true when its closing quote was found.
    bool read_json_string(std::string& out);

    [[nodiscard]] std::size_t position() const noexcept { return pos; }

private:
    bool at_end() const noexcept { return pos >= text.size(); }
    // One file object into `record`, its texts kept in `files`; true when it is well-formed and has a path
    // and a sha256.
    bool read_file_entry(FileList& files, FileList::Record& record);
    // Steps over one value of any kind; true unless it is malformed or cut off.
    bool skip_json_value();
    void skip_json_whitespace() noexcept;
    // One string as a slice of the text where it holds no escape, else decoded into the list's storage.
    bool read_text(FileList& files, FileList::Text& out);
    // One key, viewed in place where it holds no escape, else decoded into `scratch`.
    bool read_key(std::string_view& key, std::string& scratch);
    bool read_size(std::uint64_t& size);
    bool read_unicode_escape(std::string& out);
    bool read_hex4(std::uint32_t& value);
    bool skip_nested(char open, char close);

    std::string_view text;
    std::size_t pos = 0;
};

}  // namespace sync_common

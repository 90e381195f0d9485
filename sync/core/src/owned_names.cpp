#include "sync_core/owned_names.hpp"

#include "sync_core/name_key.hpp"

namespace sync_common {
namespace {

bool same_name(std::string_view a, std::string_view b, platform::NameCase names) {
    if (names == platform::NameCase::sensitive) return a == b;
    return name_key(a, names) == name_key(b, names);
}

// The last `count` characters of UTF-8 text, or all of it when it has fewer; a byte that is not part of a
// sequence counts as one.
std::string_view last_characters(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    while (count > 0 && start > 0)
        if ((static_cast<unsigned char>(text[--start]) & 0xC0) != 0x80) --count;
    return text.substr(start);
}

}  // namespace

OwnedName owned_name(std::string_view path, platform::NameCase names) {
    if (path.ends_with('/')) path.remove_suffix(1);
    // Only a name at the top can be the manifest copy.
    if (path.find('/') == std::string_view::npos && same_name(path, kManifestCopyName, names))
        return {OwnedKind::manifest_copy, {}};
    const std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
    // The key maps each character to one, so a name ends in the suffix's key exactly when its last characters do.
    const std::string_view suffix = last_characters(last, kPartialSuffix.size());
    if (!same_name(suffix, kPartialSuffix, names)) return {};
    return {OwnedKind::partial_file, path.substr(0, path.size() - suffix.size())};
}

}  // namespace sync_common

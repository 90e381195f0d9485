// The program's own names in the target (partial files, the manifest copy), recognised as the file system
// compares names: where names ignore case by their keys, so that what the program's own names open counts.
#include "sync_core/owned_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sync_common;
using platform::NameCase;

TEST(OwnedNames, PartialFilesAndTheManifestCopyByKeyWhereNamesIgnoreCase) {
    struct Case {
        std::string path;
        OwnedKind sensitive;
        OwnedKind insensitive;
        std::string file;  // of a partial file, where it is one
    };
    const std::vector<Case> cases = {
        {"a/b.txt.part", OwnedKind::partial_file, OwnedKind::partial_file, "a/b.txt"},
        {"A/B.TXT.PART", OwnedKind::none, OwnedKind::partial_file, "A/B.TXT"},
        {"\xc3\xa9.Part", OwnedKind::none, OwnedKind::partial_file, "\xc3\xa9"},
        {".part", OwnedKind::partial_file, OwnedKind::partial_file, ""},
        {"x.part/", OwnedKind::partial_file, OwnedKind::partial_file, "x"},
        {"x.part/y", OwnedKind::none, OwnedKind::none, ""},
        {"a.\uff50art", OwnedKind::none, OwnedKind::none, ""},  // a fullwidth letter is another name
        {"part", OwnedKind::none, OwnedKind::none, ""},
        {".sync_manifest.json", OwnedKind::manifest_copy, OwnedKind::manifest_copy, ""},
        {".SYNC_MANIFEST.JSON", OwnedKind::none, OwnedKind::manifest_copy, ""},
        {"d/.sync_manifest.json", OwnedKind::none, OwnedKind::none, ""},  // only the copy at the top
        {".sync_man\u0131fest.json", OwnedKind::none, OwnedKind::none, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(owned_name(c.path, NameCase::sensitive).kind, c.sensitive) << c.path;
        const OwnedName insensitive = owned_name(c.path, NameCase::insensitive);
        EXPECT_EQ(insensitive.kind, c.insensitive) << c.path;
        if (insensitive.kind == OwnedKind::partial_file) {
            EXPECT_EQ(insensitive.file, c.file) << c.path;
        }
    }
}

}  // namespace

#include "sync_core/rooted_path.hpp"

#include <optional>

namespace sync_common {
namespace {

std::optional<platform::NativeName> native_name(std::string_view utf8) {
    const std::optional<std::filesystem::path> name = platform::utf8_to_path(utf8);
    if (!name || name->empty()) return std::nullopt;
    return name->native();
}

}  // namespace

RootedPlace open_rooted_place(const std::filesystem::path& target, std::string_view relative, bool create) {
    using Reach = platform::Folder::Reach;
    RootedPlace place;
    place.reach = place.folder.open(target);
    std::size_t start = 0;
    while (place.reach == Reach::ok) {
        const std::size_t slash = relative.find('/', start);
        const std::optional<platform::NativeName> name =
            native_name(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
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

}  // namespace sync_common

// Folder::open_output, the same on every system: the look at the name before the platform opens the file.
#include "sync_core/platform.hpp"

namespace sync_common::platform {

bool Folder::open_output(const NativeName& name, OutputFile::Mode mode, OutputFile& file) const {
    file.close();
    if (!is_open()) return false;
    // Looked at first so that a file of several links is not even opened for writing; the platform
    // checks the open file again, since the name may change between the look and the open.
    const EntryStatus before = status(name);
    if (before.kind != EntryKind::missing && (before.kind != EntryKind::regular_file || before.links != 1))
        return false;
    return open_checked_output(name, mode, file);
}

}  // namespace sync_common::platform

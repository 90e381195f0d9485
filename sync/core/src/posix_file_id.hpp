#pragma once
// A file's id from its status, for the POSIX files and folders of the platform layer.

#include "sync_core/platform.hpp"

#include <sys/stat.h>

#include <cstdint>

namespace sync_common::platform {

inline FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace sync_common::platform

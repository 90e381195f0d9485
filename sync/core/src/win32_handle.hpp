#pragma once
// A file handle of platform.hpp as the system's HANDLE, for the Windows files of the platform layer.

#include "sync_core/platform.hpp"
#include "sync_core/windows_headers.hpp"

#include <cstdint>

namespace sync_common::platform {

inline HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

inline FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace sync_common::platform

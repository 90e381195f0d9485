#pragma once
// What the Windows files of the platform layer share: the system headers in their order, and a file
// handle of platform.hpp as the system's HANDLE.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace sync_common::platform {

inline HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace sync_common::platform

#pragma once
// The one place that includes the Windows headers, with the settings that every Windows file of the sync
// program wants: the platform layer's (sync/core/src/win32_*) and the Windows program's. Winsock 2 comes
// before windows.h, which would otherwise bring in the first Winsock, whose declarations clash with it.
// Headers beyond these two (ws2tcpip.h, shellapi.h) are included where they are used, after this one.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

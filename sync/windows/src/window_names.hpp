#pragma once
// Names and ids by which the program's windows, menu and mutex are known. A second instance finds the
// first one's log window by class and title, so these texts must never change.

#include "sync_core/windows_headers.hpp"

namespace sync_windows {

inline constexpr wchar_t kInstanceMutexName[] = L"Local\\KelvaneSyncClientMutex_508417";

inline constexpr wchar_t kTrayWindowClass[] = L"CustomTrayWindowClass";
inline constexpr wchar_t kTrayWindowName[] = L"CustomTrayWindow";
inline constexpr wchar_t kLogWindowClass[] = L"CustomLogWindowClass";
inline constexpr wchar_t kLogWindowTitle[] = L"Kelvane 同步日志状态";
inline constexpr wchar_t kTrayTip[] = L"Kelvane 数据同步服务";

// The tray icon's notifications reach the tray window as this message.
inline constexpr UINT WM_TRAYICON = WM_USER + 1;

inline constexpr UINT IDM_SHOW_LOG = 1001;
inline constexpr UINT IDM_EXIT = 1002;
inline constexpr wchar_t kMenuShowLog[] = L"显示日志";
inline constexpr wchar_t kMenuExit[] = L"退出";

inline constexpr UINT_PTR SPEED_TIMER_ID = 1;
inline constexpr UINT kSpeedTimerPeriodMs = 500;

inline constexpr int kLogWindowWidth = 420;
inline constexpr int kLogWindowHeight = 320;

inline constexpr wchar_t kExitWarningText[] =
    L"当前程序正在进行文件同步，退出可能会导致本地 Kelvane 数据库损坏！\n\n您确定要强行退出吗？";
inline constexpr wchar_t kExitWarningCaption[] = L"同步未完成警告";

}  // namespace sync_windows

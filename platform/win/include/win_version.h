// Operating-system version query of the Windows stand-in (libwin_version.so), with a test
// control that sets the version it reports.
#pragma once

#include <win_types.h>

#if defined(WIN_VERSION_BUILD)
#define WIN_VERSION_API __attribute__((visibility("default")))
#else
#define WIN_VERSION_API
#endif

#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;  // the caller sets sizeof(OSVERSIONINFOW)
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

extern "C" {
// Fills the record with the reported version; FALSE (nothing written) for a null record or a
// size field other than sizeof(OSVERSIONINFOW).
WIN_VERSION_API BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);

// The version GetVersionExW reports from now on (10.0, build 19045 by default).
WIN_VERSION_API void WinStandinSetVersion(DWORD major, DWORD minor, DWORD build);
WIN_VERSION_API void WinStandinResetVersion();
}

/*
 * Reports a settable operating-system version held in three atomics. GetVersionExW copies them out
 * and the setters overwrite them. The fields are stored separately, so a reader racing
 * WinStandinSetVersion may see old and new parts mixed.
 */
#include <win_version.h>

#include <atomic>
#include <cstring>

namespace {

struct Version {
    std::atomic<DWORD> major{10}, minor{0}, build{19045};
};

Version& Reported() {
    static Version version;
    return version;
}

}  // namespace

extern "C" {

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return FALSE;
    std::memset(reinterpret_cast<uint8_t*>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOW) - sizeof(DWORD));
    info->dwMajorVersion = Reported().major;
    info->dwMinorVersion = Reported().minor;
    info->dwBuildNumber = Reported().build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}

void WinStandinSetVersion(DWORD major, DWORD minor, DWORD build) {
    Reported().major = major;
    Reported().minor = minor;
    Reported().build = build;
}

void WinStandinResetVersion() { WinStandinSetVersion(10, 0, 19045); }

}  // extern "C"

// Device-installation stand-in: the subset of the device-information and driver-information
// calls that reads the display adapters' drivers. Names, records and results follow the
// published interface; WCHAR is this host's wchar_t, so callers size records with sizeof.
#pragma once

#include <win_types.h>

#if defined(SETUPAPI_STANDIN_BUILD)
#define SETUPAPI_STANDIN_API __attribute__((visibility("default")))
#else
#define SETUPAPI_STANDIN_API
#endif

typedef uintptr_t ULONG_PTR;
typedef uint64_t DWORDLONG;
typedef const wchar_t* PCWSTR;
typedef void* HDEVINFO;

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#endif

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPDIT_NODRIVER 0x00000000
#define SPDIT_CLASSDRIVER 0x00000001
#define SPDIT_COMPATDRIVER 0x00000002

#define LINE_LEN 256

DEFINE_GUID(GUID_DEVCLASS_DISPLAY, 0x4d36e968, 0xe325, 0x11ce, 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18);

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;  // sizeof(SP_DEVINFO_DATA)
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DRVINFO_DATA_V1_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
} SP_DRVINFO_DATA_V1_W;

// DriverVersion: major in bits 48-63, minor 32-47, build 16-31, revision 0-15.
typedef struct _SP_DRVINFO_DATA_V2_W {
    DWORD cbSize;  // sizeof(SP_DRVINFO_DATA_V2_W), or sizeof(SP_DRVINFO_DATA_V1_W) without date and version
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
} SP_DRVINFO_DATA_V2_W, SP_DRVINFO_DATA_W, *PSP_DRVINFO_DATA_W;

extern "C" {
// The present devices of a class (or of every class with DIGCF_ALLCLASSES and a null class);
// INVALID_HANDLE_VALUE on failure.
SETUPAPI_STANDIN_API HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent,
                                                          DWORD Flags);
// FALSE past the last device, for a record whose cbSize is not sizeof(SP_DEVINFO_DATA), or a bad list.
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                                       PSP_DEVINFO_DATA DeviceInfoData);
// Builds the device's list of drivers of the type (SPDIT_COMPATDRIVER or SPDIT_CLASSDRIVER).
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                            DWORD DriverType);
// A null DriverInfoData clears the device's selected driver.
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiSetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                           PSP_DRVINFO_DATA_W DriverInfoData);
// FALSE when no driver is selected.
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiGetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                           PSP_DRVINFO_DATA_W DriverInfoData);
// FALSE past the last driver, before the list was built, or for a wrong cbSize.
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                        DWORD DriverType, DWORD MemberIndex,
                                                        PSP_DRVINFO_DATA_W DriverInfoData);
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
}

// The display-driver version of the adapter maker's driver, read through the display-device
// interface: the first compatible driver of a present display adapter whose provider is the
// maker gives the version.
#include <setupapi.h>

#include <cstring>

#include "decodeenginedx.h"

namespace {

// The display-adapter device class.
const GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr wchar_t kProvider[] = L"Zeltrox, Inc.";

}  // namespace

int32_t QueryDisplayDriverVersion(int* pMajor, int* pMinor, int* pBuild, int* pRevision) {
    *pMajor = *pMinor = *pBuild = *pRevision = 0;
    HDEVINFO list = SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
    // The list fails as INVALID_HANDLE_VALUE; a null handle is refused as well.
    if (list == INVALID_HANDLE_VALUE || list == nullptr) return 1;
    bool found = false;
    SP_DEVINFO_DATA device;
    std::memset(&device, 0, sizeof(device));
    device.cbSize = sizeof(device);
    for (DWORD d = 0; !found && SetupDiEnumDeviceInfo(list, d, &device); ++d) {
        SetupDiBuildDriverInfoList(list, &device, SPDIT_COMPATDRIVER);
        SP_DRVINFO_DATA_V2_W driver;
        std::memset(&driver, 0, sizeof(driver));
        driver.cbSize = sizeof(driver);
        SetupDiSetSelectedDriverW(list, &device, nullptr);
        SetupDiGetSelectedDriverW(list, &device, &driver);
        for (DWORD k = 0; !found && SetupDiEnumDriverInfoW(list, &device, SPDIT_COMPATDRIVER, k, &driver); ++k) {
            if (std::wcscmp(driver.ProviderName, kProvider) != 0) continue;
            const uint64_t version = driver.DriverVersion;
            *pMajor = static_cast<int>((version >> 48) & 0xFFFF);
            *pMinor = static_cast<int>((version >> 32) & 0xFFFF);
            *pBuild = static_cast<int>((version >> 16) & 0xFFFF);
            *pRevision = static_cast<int>(version & 0xFFFF);
            found = true;
        }
    }
    SetupDiDestroyDeviceInfoList(list);
    return 0;
}

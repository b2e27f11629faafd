// D3D11CreateDevice: argument rules, driver types and feature levels.
#include <win_standin_catch.h>

#include <algorithm>

#include "objects.h"

namespace d3d11_standin {
namespace {

// Any creation flag outside this set makes Create refuse the call with E_INVALIDARG.
constexpr UINT kKnownCreateFlags =
    D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG | D3D11_CREATE_DEVICE_SWITCH_TO_REF |
    D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS | D3D11_CREATE_DEVICE_BGRA_SUPPORT |
    D3D11_CREATE_DEVICE_DEBUGGABLE | D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY |
    D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

// The levels used when the caller passes no list, highest first. Because it stops at 11_0, level
// 11_1 and above are reached only when the caller lists them.
const D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                            D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

// Accepts the levels from 9_1 to 12_1; any other value, including 0, makes Create refuse the list.
bool KnownLevel(D3D_FEATURE_LEVEL level) {
    switch (level) {
        case D3D_FEATURE_LEVEL_9_1:
        case D3D_FEATURE_LEVEL_9_2:
        case D3D_FEATURE_LEVEL_9_3:
        case D3D_FEATURE_LEVEL_10_0:
        case D3D_FEATURE_LEVEL_10_1:
        case D3D_FEATURE_LEVEL_11_0:
        case D3D_FEATURE_LEVEL_11_1:
        case D3D_FEATURE_LEVEL_12_0:
        case D3D_FEATURE_LEVEL_12_1:
            return true;
    }
    return false;
}

// The checks run in a fixed order: injection first, then argument errors (E_INVALIDARG), then what
// depends on the test setup (debug layer, driver type, levels). The first failure writes its
// reason into the entry and returns, and the caller stores the code as the result.
HRESULT Create(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
               const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion, ID3D11Device** ppDevice,
               D3D_FEATURE_LEVEL* pLevel, ID3D11DeviceContext** ppContext, D3D11_STANDIN_JOURNAL_ENTRY* record) {
    const HRESULT injected = TakeInjectedFailure(D3D11_STANDIN_CALL_CREATE_DEVICE);
    if (FAILED(injected)) {
        record->Reason = "injected";
        return injected;
    }
    if (sdkVersion != D3D11_SDK_VERSION) {
        record->Reason = "wrong SDK version";
        return E_INVALIDARG;
    }
    if (pAdapter != nullptr) {
        record->Reason = "the stand-in has no adapters";
        return E_INVALIDARG;
    }
    // Refuses D3D_DRIVER_TYPE_UNKNOWN and every value above D3D_DRIVER_TYPE_WARP.
    if (type == D3D_DRIVER_TYPE_UNKNOWN || static_cast<UINT>(type) > D3D_DRIVER_TYPE_WARP) {
        record->Reason = "unknown driver type without an adapter";
        return E_INVALIDARG;
    }
    // A software module is required with D3D_DRIVER_TYPE_SOFTWARE and refused with any other type.
    if ((type == D3D_DRIVER_TYPE_SOFTWARE) != (software != nullptr)) {
        record->Reason = "a software module goes with the software driver type only";
        return E_INVALIDARG;
    }
    if ((flags & ~kKnownCreateFlags) != 0) {
        record->Reason = "unknown creation flags";
        return E_INVALIDARG;
    }
    // A null list with a nonzero count, or a list with a count of 0, is refused; only both absent
    // selects the defaults below.
    if ((levels == nullptr) != (levelCount == 0)) {
        record->Reason = "feature-level list and count disagree";
        return E_INVALIDARG;
    }
    if (levels == nullptr) {
        levels = kDefaultLevels;
        levelCount = static_cast<UINT>(std::size(kDefaultLevels));
    }
    for (UINT i = 0; i < levelCount; ++i) {
        if (!KnownLevel(levels[i])) {
            record->Reason = "unknown feature level";
            return E_INVALIDARG;
        }
    }
    if ((flags & D3D11_CREATE_DEVICE_DEBUG) != 0 && !DebugLayerAvailable()) {
        record->Reason = "debug layer not installed";
        return DXGI_ERROR_SDK_COMPONENT_MISSING;
    }
    const DriverTypeSetting setting = GetDriverType(type);
    if (!setting.available) {
        record->Reason = "driver type not available";
        return DXGI_ERROR_UNSUPPORTED;
    }
    // The first entry of the caller's list not above the driver's maxLevel wins, so the list's
    // order decides. With {12_0, 11_0, 10_0} and maxLevel 11_1, 12_0 is skipped and 11_0 chosen.
    const D3D_FEATURE_LEVEL* chosen = nullptr;
    for (UINT i = 0; i < levelCount && chosen == nullptr; ++i) {
        if (levels[i] <= setting.maxLevel) chosen = &levels[i];
    }
    if (chosen == nullptr) {
        record->Reason = "no listed feature level reached";
        return DXGI_ERROR_UNSUPPORTED;
    }
    // The level reached is journaled and reported even when no device is asked for.
    record->FeatureLevel = *chosen;
    if (pLevel != nullptr) *pLevel = *chosen;
    // With neither a device nor a context asked for, the call only checks that a level is reached
    // and answers S_FALSE without making a device.
    if (ppDevice == nullptr && ppContext == nullptr) return S_FALSE;

    Device* device = new Device(type, *chosen, flags);
    record->Object = device->AsDevice();
    // The context is taken before the Release below, while the device is still held.
    if (ppContext != nullptr) device->GetImmediateContext(ppContext);
    if (ppDevice != nullptr) {
        *ppDevice = device->AsDevice();
    } else {
        device->Release();  // the context keeps it
    }
    return S_OK;
}

}  // namespace
}  // namespace d3d11_standin

using namespace d3d11_standin;

// The arguments are journaled as given, and the outputs are cleared before Create runs, so every
// failure leaves the pointers null and the level 0.
extern "C" D3D11_STANDIN_API HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType,
                                                              HMODULE Software, UINT Flags,
                                                              const D3D_FEATURE_LEVEL* pFeatureLevels,
                                                              UINT FeatureLevels, UINT SDKVersion,
                                                              ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                                              ID3D11DeviceContext** ppImmediateContext) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_CREATE_DEVICE);
    record.DriverType = DriverType;
    record.HasSoftwareModule = Software != nullptr;
    record.Flags = Flags;
    record.SDKVersion = SDKVersion;
    record.FeatureLevelCount = FeatureLevels;
    if (pFeatureLevels != nullptr) {
        // At most 9 levels are kept, while FeatureLevelCount keeps the full count: a list of 12
        // records 12 with only its first 9 levels.
        const UINT kept = std::min<UINT>(FeatureLevels, static_cast<UINT>(std::size(record.FeatureLevels)));
        std::copy(pFeatureLevels, pFeatureLevels + kept, record.FeatureLevels);
    }
    if (ppDevice != nullptr) *ppDevice = nullptr;
    if (ppImmediateContext != nullptr) *ppImmediateContext = nullptr;
    if (pFeatureLevel != nullptr) *pFeatureLevel = static_cast<D3D_FEATURE_LEVEL>(0);

    // Create writes the reason, the level reached and the device straight into the entry.
    record.Result = Create(pAdapter, DriverType, Software, Flags, pFeatureLevels, FeatureLevels, SDKVersion, ppDevice,
                           pFeatureLevel, ppImmediateContext, &record);
    // If Create throws, this line is not reached, so the call leaves no journal entry.
    Record(record);
    return record.Result;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

// Device-installation stand-in: display adapters with their compatible drivers, read
// through device-information lists that hold a snapshot of them.
#include <setupapi_standin_test.h>
#include <win_standin_catch.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace setupapi_standin {
namespace {

// One compatible driver of an adapter. version holds the four parts packed by State::Version, and
// provider fills both the manufacturer and provider names of a driver record.
struct Driver {
    std::wstring provider;
    std::wstring description;
    uint64_t version;
};

// A display adapter as the test controls describe it. Device copies it whole, so later changes to
// State::adapters do not reach lists already open.
struct Adapter {
    std::wstring description;
    std::vector<Driver> drivers;
};

// One device of an open list.
struct Device {
    Adapter adapter;
    // Set by SetupDiBuildDriverInfoList for the matching type. SetupDiEnumDriverInfoW answers
    // nothing for a type whose list was not built, and SetupDiSetSelectedDriverW needs either flag
    // set.
    bool compatBuilt = false;
    bool classBuilt = false;
    // -1 means nothing is selected. SetupDiGetSelectedDriverW fails while it is negative, and
    // SetupDiSetSelectedDriverW with a null record sets it back to -1.
    int selected = -1;  // index into adapter.drivers
};

// The object behind an HDEVINFO: its address is the handle. Device records carry that address in
// Reserved so FindDevice can refuse a record from another list.
struct List {
    std::vector<Device> devices;
};

// Failure plan for one call kind: seen counts calls let through while skipping, and failed counts
// failures handed out. Example: skip 2, count 1 lets calls 1 and 2 pass, fails call 3, then passes
// every later one.
struct Injection {
    bool active = false;
    UINT skip = 0, count = 0, seen = 0, failed = 0;
};

struct State {
    std::mutex mutex;
    // Adapters as configured now; SetupDiGetClassDevsW copies them into each list it opens.
    std::vector<Adapter> adapters;
    Injection injections[SETUP_STANDIN_CALL_COUNT];
    UINT calls[SETUP_STANDIN_CALL_COUNT] = {};
    // Owns each open list, keyed by the list's own address. SetupDiDestroyDeviceInfoList erases
    // the entry, and the number of entries is the open-list count.
    std::unordered_map<HDEVINFO, std::unique_ptr<List>> lists;

    // The caller holds the mutex; the constructor runs before anyone else can reach the state.
    // Lists are left alone, so a list opened before a reset keeps its snapshot and stays open.
    void ResetLocked() {
        adapters.clear();
        adapters.push_back({L"Zeltrox Display Adapter", {}});
        adapters.back().drivers.push_back({L"Zeltrox, Inc.", L"Zeltrox Display Driver", Version(14, 299, 0, 0)});
        for (Injection& injection : injections) injection = Injection{};
        for (UINT& count : calls) count = 0;
    }
    static uint64_t Version(WORD major, WORD minor, WORD build, WORD revision) {
        return (uint64_t{major} << 48) | (uint64_t{minor} << 32) | (uint64_t{build} << 16) | revision;
    }
    State() { ResetLocked(); }
};

State& GetState() {
    static State* state = new State;  // never destroyed: late calls still reach it
    return *state;
}

// Counts the call; true when it is to fail.
bool Injected(State& s, SETUP_STANDIN_CALL call) {
    // Counted before the injection check and before any argument is checked, so injected failures
    // and refused calls appear in SetupStandinGetCallCount too.
    ++s.calls[call];
    Injection& injection = s.injections[call];
    if (!injection.active) return false;
    if (injection.seen < injection.skip) {
        ++injection.seen;
        return false;
    }
    // Once count failures have been handed out, the call runs normally again; count 0 never
    // reaches this limit.
    if (injection.count != 0 && injection.failed >= injection.count) return false;
    ++injection.failed;
    return true;
}

List* FindList(State& s, HDEVINFO handle) {
    auto it = s.lists.find(handle);
    return it == s.lists.end() ? nullptr : it->second.get();
}

// The device a record names in a list: it came from SetupDiEnumDeviceInfo on that list.
Device* FindDevice(List* list, const SP_DEVINFO_DATA* data) {
    // The size must match exactly; any other cbSize names no device.
    if (list == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
    // Reserved holds the list address SetupDiEnumDeviceInfo wrote, so a record from another list
    // names no device here even when its DevInst fits.
    if (data->Reserved != reinterpret_cast<ULONG_PTR>(list)) return nullptr;
    // DevInst is the member index plus one: 0 is never handed out, and member 0 of a list is
    // DevInst 1.
    if (data->DevInst == 0 || data->DevInst > list->devices.size()) return nullptr;
    return &list->devices[data->DevInst - 1];
}

// The entry of a call on one device: counts the call and finds the device the record names;
// null for an injected failure as for an unknown device.
Device* DeviceOfCall(State& s, SETUP_STANDIN_CALL call, HDEVINFO handle, const SP_DEVINFO_DATA* data) {
    // An injected failure returns before the handle is looked up, so it fails even for a valid
    // device.
    if (Injected(s, call)) return nullptr;
    return FindDevice(FindList(s, handle), data);
}

// Both record versions are accepted; FillDriver writes DriverVersion only into the larger one.
bool DriverRecordSize(DWORD cbSize) {
    return cbSize == sizeof(SP_DRVINFO_DATA_V2_W) || cbSize == sizeof(SP_DRVINFO_DATA_V1_W);
}

void CopyText(WCHAR (&to)[LINE_LEN], const std::wstring& from) {
    // Truncates to LINE_LEN - 1 characters and always terminates; an empty string gives just the
    // terminator.
    const size_t n = std::min<size_t>(from.size(), LINE_LEN - 1);
    std::wmemcpy(to, from.c_str(), n);
    to[n] = L'\0';
}

void FillDriver(const Driver& driver, DWORD type, DWORD index, SP_DRVINFO_DATA_W* out) {
    const DWORD cbSize = out->cbSize;
    // Clears only the caller's own size, so nothing past the end of a V1 record is written.
    std::memset(out, 0, cbSize);
    out->cbSize = cbSize;
    out->DriverType = type;
    // Stored as index + 1, which SetupDiSetSelectedDriverW reads back to find the driver; 0 never
    // names one.
    out->Reserved = index + 1;
    CopyText(out->Description, driver.description);
    CopyText(out->MfgName, driver.provider);
    CopyText(out->ProviderName, driver.provider);
    // DriverVersion lies past the end of a V1 record, so only a V2 record gets it.
    if (cbSize == sizeof(SP_DRVINFO_DATA_V2_W)) out->DriverVersion = driver.version;
}

}  // namespace
}  // namespace setupapi_standin

using namespace setupapi_standin;

extern "C" {

// Opens a list. All classes or the display class get a copy of every current adapter; any other
// class gives an open, empty list. A null class without DIGCF_ALLCLASSES, or any flag outside the
// four known ones, gives INVALID_HANDLE_VALUE.
SETUPAPI_STANDIN_API HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Injected(s, SETUP_STANDIN_CALL_GET_CLASS_DEVS)) return INVALID_HANDLE_VALUE;
    constexpr DWORD kKnownFlags = DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE;
    if ((Flags & ~kKnownFlags) != 0) return INVALID_HANDLE_VALUE;
    if (ClassGuid == nullptr && (Flags & DIGCF_ALLCLASSES) == 0) return INVALID_HANDLE_VALUE;
    auto list = std::make_unique<List>();
    // DIGCF_ALLCLASSES is tested first, which keeps a null ClassGuid from being read.
    if ((Flags & DIGCF_ALLCLASSES) != 0 || *ClassGuid == GUID_DEVCLASS_DISPLAY) {
        for (const Adapter& adapter : s.adapters) list->devices.push_back(Device{adapter});
    }
    // The handle is the list's address; it stays unique while the map owns the list.
    HDEVINFO handle = list.get();
    s.lists.emplace(handle, std::move(list));
    return handle;
}
// An allocation failure in the copy or the map insert returns INVALID_HANDLE_VALUE; the unique_ptr
// frees a list not yet in the map.
WIN_STANDIN_CATCH_OUT_OF_MEMORY(INVALID_HANDLE_VALUE)

SETUPAPI_STANDIN_API BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                                       PSP_DEVINFO_DATA DeviceInfoData) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Injected(s, SETUP_STANDIN_CALL_ENUM_DEVICE_INFO)) return FALSE;
    List* list = FindList(s, DeviceInfoSet);
    if (list == nullptr || DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return FALSE;
    // FALSE past the last member ends the caller's loop. With the default adapter, index 0 gives
    // DevInst 1 and index 1 fails.
    if (MemberIndex >= list->devices.size()) return FALSE;
    // Every device reports the display class, even in a list opened with DIGCF_ALLCLASSES.
    DeviceInfoData->ClassGuid = GUID_DEVCLASS_DISPLAY;
    DeviceInfoData->DevInst = MemberIndex + 1;
    DeviceInfoData->Reserved = reinterpret_cast<ULONG_PTR>(list);
    return TRUE;
}

// Only marks the device's list of that type as built; the drivers themselves come from the adapter
// snapshot when enumerated. Building again is harmless, and any other type fails without changing
// either flag.
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                            DWORD DriverType) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Device* device = DeviceOfCall(s, SETUP_STANDIN_CALL_BUILD_DRIVER_INFO_LIST, DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) return FALSE;
    if (DriverType == SPDIT_COMPATDRIVER) {
        device->compatBuilt = true;
    } else if (DriverType == SPDIT_CLASSDRIVER) {
        device->classBuilt = true;
    } else {
        return FALSE;
    }
    return TRUE;
}

SETUPAPI_STANDIN_API BOOL WINAPI SetupDiSetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                           PSP_DRVINFO_DATA_W DriverInfoData) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Device* device = DeviceOfCall(s, SETUP_STANDIN_CALL_SET_SELECTED_DRIVER, DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) return FALSE;
    // A null record clears the selection and succeeds.
    if (DriverInfoData == nullptr) {
        device->selected = -1;
        return TRUE;
    }
    if (!DriverRecordSize(DriverInfoData->cbSize)) return FALSE;
    // The record must be one SetupDiEnumDriverInfoW handed out for this device.
    const ULONG_PTR index = DriverInfoData->Reserved;
    // Reserved is index + 1 as FillDriver wrote it, so 0 and anything beyond the driver count are
    // refused. Some driver list of the device must have been built.
    if (index == 0 || index > device->adapter.drivers.size() || !(device->compatBuilt || device->classBuilt))
        return FALSE;
    device->selected = static_cast<int>(index - 1);
    return TRUE;
}

// Fills the record from the selected driver and fails while nothing is selected. The type written
// is always SPDIT_COMPATDRIVER, whichever list the driver was picked from.
SETUPAPI_STANDIN_API BOOL WINAPI SetupDiGetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                           PSP_DRVINFO_DATA_W DriverInfoData) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Device* device = DeviceOfCall(s, SETUP_STANDIN_CALL_GET_SELECTED_DRIVER, DeviceInfoSet, DeviceInfoData);
    if (device == nullptr || DriverInfoData == nullptr || !DriverRecordSize(DriverInfoData->cbSize)) return FALSE;
    if (device->selected < 0) return FALSE;
    FillDriver(device->adapter.drivers[device->selected], SPDIT_COMPATDRIVER, static_cast<DWORD>(device->selected),
               DriverInfoData);
    return TRUE;
}

SETUPAPI_STANDIN_API BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                        DWORD DriverType, DWORD MemberIndex,
                                                        PSP_DRVINFO_DATA_W DriverInfoData) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Device* device = DeviceOfCall(s, SETUP_STANDIN_CALL_ENUM_DRIVER_INFO, DeviceInfoSet, DeviceInfoData);
    if (device == nullptr || DriverInfoData == nullptr || !DriverRecordSize(DriverInfoData->cbSize)) return FALSE;
    // An unknown type counts as unbuilt and fails the same way.
    const bool built = DriverType == SPDIT_COMPATDRIVER  ? device->compatBuilt
                       : DriverType == SPDIT_CLASSDRIVER ? device->classBuilt
                                                         : false;
    if (!built) return FALSE;
    // Every driver of an adapter is compatible; the class list holds the same drivers.
    if (MemberIndex >= device->adapter.drivers.size()) return FALSE;
    // The compat and class lists give the same drivers; only DriverType differs.
    FillDriver(device->adapter.drivers[MemberIndex], DriverType, MemberIndex, DriverInfoData);
    return TRUE;
}

SETUPAPI_STANDIN_API BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Injected(s, SETUP_STANDIN_CALL_DESTROY_DEVICE_INFO_LIST)) return FALSE;
    // Erasing frees the list and its devices, so records from it name nothing afterwards. An
    // unknown or already destroyed handle gives FALSE, and an injected failure leaves the list
    // open.
    return s.lists.erase(DeviceInfoSet) != 0 ? TRUE : FALSE;
}

SETUPAPI_STANDIN_API void SetupStandinReset() try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Restores adapters, injections and call counts; open lists keep their snapshots, so the
    // open-list count is unchanged.
    s.ResetLocked();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

SETUPAPI_STANDIN_API void SetupStandinClearAdapters() {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Lists opened after this hold no devices; lists already open keep theirs.
    s.adapters.clear();
}

SETUPAPI_STANDIN_API UINT SetupStandinAddAdapter(const wchar_t* description) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.adapters.push_back({description != nullptr ? description : L"", {}});
    // Indexes run in order of addition. After a reset the default adapter is 0, so the first one
    // added is 1; after a clear it is 0.
    return static_cast<UINT>(s.adapters.size() - 1);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(static_cast<UINT>(-1))  // no adapter: an index no call accepts

SETUPAPI_STANDIN_API BOOL SetupStandinAddDriver(UINT adapter, const wchar_t* provider, WORD major, WORD minor,
                                                WORD build, WORD revision) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (adapter >= s.adapters.size()) return FALSE;
    const std::wstring name = provider != nullptr ? provider : L"";
    // The description is the provider followed by " Display Driver"; a null provider gives an
    // empty name.
    s.adapters[adapter].drivers.push_back(
        {name, name + L" Display Driver", State::Version(major, minor, build, revision)});
    return TRUE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(FALSE)

SETUPAPI_STANDIN_API void SetupStandinInjectFailure(SETUP_STANDIN_CALL call, UINT skip, UINT count, BOOL fail) {
    // An out-of-range kind is ignored before the lock is taken.
    if (static_cast<UINT>(call) >= SETUP_STANDIN_CALL_COUNT) return;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A fresh Injection zeroes seen and failed, so the skip restarts from the next call. fail
    // FALSE turns the plan off whatever skip and count say.
    Injection injection;
    injection.active = fail != FALSE;
    injection.skip = skip;
    injection.count = count;
    s.injections[call] = injection;
}

SETUPAPI_STANDIN_API UINT SetupStandinGetCallCount(SETUP_STANDIN_CALL call) {
    // An out-of-range kind answers 0.
    if (static_cast<UINT>(call) >= SETUP_STANDIN_CALL_COUNT) return 0;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[call];
}

SETUPAPI_STANDIN_API UINT SetupStandinGetOpenListCount() {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<UINT>(s.lists.size());
}

}  // extern "C"

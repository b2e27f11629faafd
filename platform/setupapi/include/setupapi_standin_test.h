// Test controls of the device-installation stand-in: the display adapters and their
// drivers, failure injection per call and the count of open device-information lists.
// Process-wide; every setting holds until SetupStandinReset. A list sees the adapters as
// they were when it was opened.
#pragma once

#include <setupapi.h>

typedef enum SETUP_STANDIN_CALL : int {
    SETUP_STANDIN_CALL_GET_CLASS_DEVS = 0,  // fails with INVALID_HANDLE_VALUE
    SETUP_STANDIN_CALL_ENUM_DEVICE_INFO,
    SETUP_STANDIN_CALL_BUILD_DRIVER_INFO_LIST,
    SETUP_STANDIN_CALL_SET_SELECTED_DRIVER,
    SETUP_STANDIN_CALL_GET_SELECTED_DRIVER,
    SETUP_STANDIN_CALL_ENUM_DRIVER_INFO,
    SETUP_STANDIN_CALL_DESTROY_DEVICE_INFO_LIST,
    SETUP_STANDIN_CALL_COUNT
} SETUP_STANDIN_CALL;

extern "C" {
// Back to the default: one display adapter with one compatible driver, provider
// "Zeltrox, Inc.", version 14.299.0.0; no injections. Open lists are not touched.
SETUPAPI_STANDIN_API void SetupStandinReset();
// No display adapters at all.
SETUPAPI_STANDIN_API void SetupStandinClearAdapters();
// Adds a display adapter without drivers; answers its index.
SETUPAPI_STANDIN_API UINT SetupStandinAddAdapter(const wchar_t* description);
// Adds a compatible driver to an adapter (FALSE for an adapter index out of range).
SETUPAPI_STANDIN_API BOOL SetupStandinAddDriver(UINT adapter, const wchar_t* provider, WORD major, WORD minor,
                                                WORD build, WORD revision);
// Of the calls of this kind made from now on, the first `skip` run normally and the next
// `count` (every later one when count is 0) fail without doing anything. count and skip 0
// with fail FALSE clears the injection.
SETUPAPI_STANDIN_API void SetupStandinInjectFailure(SETUP_STANDIN_CALL call, UINT skip, UINT count, BOOL fail);
// Calls made of a kind since the reset.
SETUPAPI_STANDIN_API UINT SetupStandinGetCallCount(SETUP_STANDIN_CALL call);
// Device-information lists opened and not yet destroyed.
SETUPAPI_STANDIN_API UINT SetupStandinGetOpenListCount();
}

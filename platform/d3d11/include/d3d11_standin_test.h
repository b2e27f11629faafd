// Test controls of the Direct3D 11 stand-in: format and driver switches, failure
// injection per call, the call journal and live-object counts. Process-wide; every
// setting holds until D3D11StandinReset.
#pragma once

#include <d3d11.h>

#include <vector>

typedef enum D3D11_STANDIN_CALL : int {
    D3D11_STANDIN_CALL_CREATE_DEVICE = 0,     // D3D11CreateDevice
    D3D11_STANDIN_CALL_CREATE_TEXTURE2D,      // ID3D11Device::CreateTexture2D
    D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT,  // ID3D11Device::CheckFormatSupport
    D3D11_STANDIN_CALL_MAP,                   // ID3D11DeviceContext::Map
    D3D11_STANDIN_CALL_UNMAP,                 // ID3D11DeviceContext::Unmap
    D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION,
    D3D11_STANDIN_CALL_COPY_RESOURCE,
    D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE,
    D3D11_STANDIN_CALL_FLUSH,
    D3D11_STANDIN_CALL_GET_PRIVATE_DATA,  // on a device or a texture
    D3D11_STANDIN_CALL_SET_PRIVATE_DATA,  // SetPrivateData and SetPrivateDataInterface
    D3D11_STANDIN_CALL_SET_MULTITHREAD_PROTECTED,
    D3D11_STANDIN_CALL_DESTROY_TEXTURE,  // a texture's memory was freed
    D3D11_STANDIN_CALL_DESTROY_DEVICE,   // a device was freed
    D3D11_STANDIN_CALL_COUNT
} D3D11_STANDIN_CALL;

typedef enum D3D11_STANDIN_OBJECT : int {
    D3D11_STANDIN_OBJECT_DEVICE = 0,  // a device with its immediate context
    D3D11_STANDIN_OBJECT_TEXTURE2D,
    D3D11_STANDIN_OBJECT_ALL,
} D3D11_STANDIN_OBJECT;

// One recorded call. Only the fields of its kind are set; the rest are zero.
typedef struct D3D11_STANDIN_JOURNAL_ENTRY {
    D3D11_STANDIN_CALL Call;
    // The answer. Calls without a result record S_OK when done, S_FALSE when valid but
    // without effect (an empty box) and the refusal (E_INVALIDARG or the injected code)
    // when nothing was done.
    HRESULT Result;
    const char* Reason;  // why a call was refused or injected; "" otherwise (static text)
    // The object called: the device (CREATE_DEVICE: the device made, if any; CREATE_TEXTURE2D,
    // CHECK_FORMAT_SUPPORT, DESTROY_DEVICE), the resource as ID3D11Texture2D* (MAP, UNMAP,
    // UPDATE_SUBRESOURCE, DESTROY_TEXTURE, private data of a texture), the destination resource
    // (copies), the immediate context (FLUSH), the device (SET_MULTITHREAD_PROTECTED).
    const void* Object;
    const void* Source;     // copies: the source resource; CREATE_TEXTURE2D: the texture made
    UINT Subresource;       // MAP, UNMAP, UPDATE_SUBRESOURCE; copies: destination subresource
    UINT SrcSubresource;    // COPY_SUBRESOURCE_REGION
    UINT DstX, DstY, DstZ;  // COPY_SUBRESOURCE_REGION
    BOOL HasBox;            // COPY_SUBRESOURCE_REGION (source box), UPDATE_SUBRESOURCE (destination box)
    D3D11_BOX Box;
    D3D11_MAP MapType;  // MAP
    UINT MapFlags;
    D3D11_TEXTURE2D_DESC Desc;  // CREATE_TEXTURE2D: the description as given
    BOOL HasInitialData;
    D3D_DRIVER_TYPE DriverType;  // CREATE_DEVICE
    BOOL HasSoftwareModule;
    UINT Flags;              // CREATE_DEVICE creation flags
    UINT FeatureLevelCount;  // CREATE_DEVICE: the list as given (at most 9 kept)
    D3D_FEATURE_LEVEL FeatureLevels[9];
    D3D_FEATURE_LEVEL FeatureLevel;  // CREATE_DEVICE: the level reached
    UINT SDKVersion;
    DXGI_FORMAT Format;  // CHECK_FORMAT_SUPPORT
    UINT FormatSupport;  // CHECK_FORMAT_SUPPORT: the bits answered
    GUID Guid;           // private data key
    UINT DataSize;       // private data size given or answered
    BOOL Protected;      // SET_MULTITHREAD_PROTECTED
} D3D11_STANDIN_JOURNAL_ENTRY;

extern "C" {
// Back to the defaults: every format of the table supported (NV12 included), no injected
// failures, no hidden interfaces, HARDWARE and WARP at 11.1, REFERENCE and NULL absent,
// SOFTWARE at 11.1 (with a module), no debug layer, row pitch aligned to 256 bytes,
// journal on and empty. Live objects and counters are not touched.
D3D11_STANDIN_API void D3D11StandinReset();

// Texture-format switch (for instance NV12 off: CheckFormatSupport answers E_FAIL with no
// bits and CreateTexture2D refuses the format with E_INVALIDARG).
D3D11_STANDIN_API void D3D11StandinSetFormatSupported(DXGI_FORMAT format, BOOL supported);

// Driver types: an absent type makes D3D11CreateDevice answer DXGI_ERROR_UNSUPPORTED; a
// present one reaches at most maxLevel (levels above it in the caller's list are skipped).
D3D11_STANDIN_API void D3D11StandinSetDriverType(D3D_DRIVER_TYPE type, BOOL available, D3D_FEATURE_LEVEL maxLevel);
// Without the debug layer (the default) D3D11_CREATE_DEVICE_DEBUG fails with
// DXGI_ERROR_SDK_COMPONENT_MISSING.
D3D11_STANDIN_API void D3D11StandinSetDebugLayerAvailable(BOOL available);
// Row pitch alignment of textures made from now on: a power of two, 1 to 4096.
D3D11_STANDIN_API BOOL D3D11StandinSetRowPitchAlignment(UINT alignment);

// Failure injection: of the calls of this kind made from now on, the first `skip` run
// normally and the next `count` (every later one when count is 0) answer `hr` without
// doing anything. Calls without a result are dropped. Replaces an earlier injection of
// the same kind; hr S_OK clears it. UNMAP, FLUSH, SET_MULTITHREAD_PROTECTED and the
// DESTROY kinds cannot be injected (FALSE).
D3D11_STANDIN_API BOOL D3D11StandinInjectFailure(D3D11_STANDIN_CALL call, UINT skip, UINT count, HRESULT hr);
// QueryInterface of every stand-in object answers E_NOINTERFACE for a hidden identifier.
D3D11_STANDIN_API void D3D11StandinHideInterface(REFIID iid, BOOL hidden);

// The call journal.
D3D11_STANDIN_API void D3D11StandinSetJournalEnabled(BOOL enabled);
D3D11_STANDIN_API void D3D11StandinClearJournal();
D3D11_STANDIN_API UINT D3D11StandinGetJournalSize();
D3D11_STANDIN_API BOOL D3D11StandinGetJournalEntry(UINT index, D3D11_STANDIN_JOURNAL_ENTRY* pEntry);

// Objects alive now (a texture or device lives while a public or internal reference holds it).
D3D11_STANDIN_API UINT D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT kind);
// Immediate-context calls made by two threads at once while multithread protection was off.
D3D11_STANDIN_API UINT D3D11StandinGetThreadingViolationCount();
// Release calls on an object whose public count was already zero (ignored, counted here).
D3D11_STANDIN_API UINT D3D11StandinGetOverReleaseCount();
}

// The journal as a vector, optionally only the entries of one kind.
inline std::vector<D3D11_STANDIN_JOURNAL_ENTRY> D3D11StandinJournal(
    D3D11_STANDIN_CALL only = D3D11_STANDIN_CALL_COUNT) {
    std::vector<D3D11_STANDIN_JOURNAL_ENTRY> entries;
    const UINT size = D3D11StandinGetJournalSize();
    for (UINT i = 0; i < size; ++i) {
        D3D11_STANDIN_JOURNAL_ENTRY entry;
        if (D3D11StandinGetJournalEntry(i, &entry) && (only == D3D11_STANDIN_CALL_COUNT || entry.Call == only)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

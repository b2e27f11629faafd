// Test controls of the DXVA2 and Direct3D 9 stand-in: the device creator, decoder
// profiles, buffer sizes, the frame log, failure injection per call, a call journal and
// live-object counts. Process-wide; every setting holds until DXVA2StandinReset.
#pragma once

#include <dxva2api.h>
#include <dxva_standin.h>

#include <vector>

typedef enum DXVA2_STANDIN_CALL : int {
    DXVA2_STANDIN_CALL_CREATE_DEVICE = 0,     // DXVA2StandinCreateDevice9
    DXVA2_STANDIN_CALL_CREATE_VIDEO_SERVICE,  // DXVA2CreateVideoService
    DXVA2_STANDIN_CALL_CREATE_SURFACE,        // IDirectXVideoAccelerationService::CreateSurface
    DXVA2_STANDIN_CALL_GET_DECODER_CONFIGURATIONS,
    DXVA2_STANDIN_CALL_CREATE_VIDEO_DECODER,
    DXVA2_STANDIN_CALL_GET_BUFFER,  // IDirectXVideoDecoder
    DXVA2_STANDIN_CALL_RELEASE_BUFFER,
    DXVA2_STANDIN_CALL_BEGIN_FRAME,
    DXVA2_STANDIN_CALL_EXECUTE,
    DXVA2_STANDIN_CALL_END_FRAME,
    DXVA2_STANDIN_CALL_LOCK_RECT,  // IDirect3DSurface9
    DXVA2_STANDIN_CALL_UNLOCK_RECT,
    DXVA2_STANDIN_CALL_STRETCH_RECT,  // IDirect3DDevice9
    DXVA2_STANDIN_CALL_COUNT
} DXVA2_STANDIN_CALL;

typedef enum DXVA2_STANDIN_OBJECT : int {
    DXVA2_STANDIN_OBJECT_DEVICE = 0,
    DXVA2_STANDIN_OBJECT_SERVICE,
    DXVA2_STANDIN_OBJECT_SURFACE,
    DXVA2_STANDIN_OBJECT_DECODER,
    DXVA2_STANDIN_OBJECT_CONFIG_ARRAY,  // configuration arrays not yet given to CoTaskMemFree
    DXVA2_STANDIN_OBJECT_ALL,
} DXVA2_STANDIN_OBJECT;

// One recorded call; only the fields of its kind are set.
typedef struct DXVA2_STANDIN_JOURNAL_ENTRY {
    DXVA2_STANDIN_CALL Call;
    HRESULT Result;
    const char* Reason;  // why refused or injected; "" otherwise (static text)
    const void* Object;  // the device, service, decoder or surface called
    const void* Target;  // BEGIN_FRAME: the render target; STRETCH_RECT: the destination
    GUID Guid;           // service identifier, or decoder profile
    DXVA2_VideoDesc VideoDesc;
    DXVA2_ConfigPictureDecode Config;  // CREATE_VIDEO_DECODER: as given
    UINT Width, Height, BackBuffers;   // CREATE_SURFACE
    D3DFORMAT Format;
    D3DPOOL Pool;
    DWORD DxvaType;
    UINT Count;       // CREATE_VIDEO_DECODER: render targets; GET_DECODER_CONFIGURATIONS: count answered;
                      // EXECUTE: buffers
    UINT BufferType;  // GET/RELEASE_BUFFER
    UINT BufferSize;  // GET_BUFFER: the size answered
    uint64_t Serial;  // frame calls: the frame's serial (0 when none is open)
    BOOL HasSourceRect, HasDestRect;  // STRETCH_RECT
    RECT SourceRect, DestRect;
    D3DTEXTUREFILTERTYPE Filter;
} DXVA2_STANDIN_JOURNAL_ENTRY;

extern "C" {
// Back to the defaults: the decoder profiles of dxva_standin::DefaultProfiles up to
// 4096 x 4096, NV12 output (MJPEG also YUY2); default buffer sizes; frame log on with the
// last 64 frames and the serial back at 1; no injections; journal on and empty. Live
// objects are not touched.
DXVA2_STANDIN_API void DXVA2StandinReset();

// The only way to a Direct3D 9 device here (one reference for the caller).
DXVA2_STANDIN_API HRESULT DXVA2StandinCreateDevice9(IDirect3DDevice9** ppDevice);

// Adds or replaces the listing of a profile; maxWidth 0 removes it.
DXVA2_STANDIN_API void DXVA2StandinSetDecoderProfile(REFGUID profile, UINT maxWidth, UINT maxHeight,
                                                     const D3DFORMAT* formats, UINT formatCount,
                                                     const DXVA2_ConfigPictureDecode* configs, UINT configCount);
// Size of the compressed buffer of a type (0 to 8) for decoders created from now on; 0
// restores the default rule.
DXVA2_STANDIN_API void DXVA2StandinSetDecoderBufferSize(UINT type, UINT bytes);
DXVA2_STANDIN_API void DXVA2StandinSetFrameLog(BOOL enabled, UINT limit);
DXVA2_STANDIN_API void DXVA2StandinClearFrames();

// Of the calls of this kind made from now on, the first `skip` run normally and the next
// `count` (every later one when count is 0) answer `hr`: a failure without doing anything,
// a success code other than S_OK after doing the work. hr S_OK clears the injection. An
// injected failure at END_FRAME closes the frame without a picture. UNLOCK_RECT cannot be
// injected (FALSE).
DXVA2_STANDIN_API BOOL DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL call, UINT skip, UINT count, HRESULT hr);

DXVA2_STANDIN_API void DXVA2StandinSetJournalEnabled(BOOL enabled);
DXVA2_STANDIN_API void DXVA2StandinClearJournal();
DXVA2_STANDIN_API UINT DXVA2StandinGetJournalSize();
DXVA2_STANDIN_API BOOL DXVA2StandinGetJournalEntry(UINT index, DXVA2_STANDIN_JOURNAL_ENTRY* pEntry);

DXVA2_STANDIN_API UINT DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT kind);
// Release calls on an object whose count was already zero (ignored, counted here).
DXVA2_STANDIN_API UINT DXVA2StandinGetOverReleaseCount();
}

// The logged frames, oldest first; a successful EndFrame stamps the render target's
// decoder-size region: every luma byte serial % 256, every chroma byte serial / 256 % 256.
DXVA2_STANDIN_API std::vector<DxvaStandinFrame> DXVA2StandinGetFrames();

inline std::vector<DXVA2_STANDIN_JOURNAL_ENTRY> DXVA2StandinJournal(
    DXVA2_STANDIN_CALL only = DXVA2_STANDIN_CALL_COUNT) {
    std::vector<DXVA2_STANDIN_JOURNAL_ENTRY> entries;
    const UINT size = DXVA2StandinGetJournalSize();
    for (UINT i = 0; i < size; ++i) {
        DXVA2_STANDIN_JOURNAL_ENTRY entry;
        if (DXVA2StandinGetJournalEntry(i, &entry) && (only == DXVA2_STANDIN_CALL_COUNT || entry.Call == only)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

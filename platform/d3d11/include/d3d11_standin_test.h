// Test controls of the Direct3D 11 stand-in: format and driver switches, failure
// injection per call, the call journal and live-object counts. Process-wide; every
// setting holds until D3D11StandinReset.
#pragma once

#include <d3d11.h>
#include <dxva_standin.h>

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
    // Video decoding
    D3D11_STANDIN_CALL_CHECK_VIDEO_DECODER_FORMAT,  // ID3D11VideoDevice
    D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG_COUNT,
    D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG,
    D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER,
    D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER_OUTPUT_VIEW,
    D3D11_STANDIN_CALL_GET_DECODER_BUFFER,  // ID3D11VideoContext
    D3D11_STANDIN_CALL_RELEASE_DECODER_BUFFER,
    D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME,
    D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS,
    D3D11_STANDIN_CALL_DECODER_END_FRAME,
    D3D11_STANDIN_CALL_COUNT
} D3D11_STANDIN_CALL;

typedef enum D3D11_STANDIN_OBJECT : int {
    D3D11_STANDIN_OBJECT_DEVICE = 0,  // a device with its immediate context
    D3D11_STANDIN_OBJECT_TEXTURE2D,
    D3D11_STANDIN_OBJECT_VIDEO_DECODER,
    D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW,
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
    // Video calls: Object is the video device (device calls) or the decoder (context calls);
    // Source the decoder or view made (CREATE_*), the view (DECODER_BEGIN_FRAME) or the
    // resource (CREATE_VIDEO_DECODER_OUTPUT_VIEW, in Resource).
    const void* Resource;                      // CREATE_VIDEO_DECODER_OUTPUT_VIEW
    D3D11_VIDEO_DECODER_DESC DecoderDesc;      // CHECK (Guid, OutputFormat), config and CREATE calls
    D3D11_VIDEO_DECODER_CONFIG DecoderConfig;  // GET_VIDEO_DECODER_CONFIG (answered), CREATE (given)
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC ViewDesc;
    UINT Index;        // GET_VIDEO_DECODER_CONFIG: the index; CONFIG_COUNT: the count answered
    UINT BufferType;   // GET/RELEASE_DECODER_BUFFER
    UINT BufferSize;   // GET_DECODER_BUFFER: the size answered
    UINT BufferCount;  // SUBMIT_DECODER_BUFFERS
    uint64_t Serial;   // frame calls: the frame's serial (0 when no frame is open)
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
// DESTROY kinds cannot be injected (FALSE). The video calls also take success codes: the
// call does its work and then answers the injected code (for instance S_FALSE at
// DECODER_END_FRAME). An injected failure at DECODER_END_FRAME closes the frame without
// stamping its output, so the decoder can begin the next one.
D3D11_STANDIN_API BOOL D3D11StandinInjectFailure(D3D11_STANDIN_CALL call, UINT skip, UINT count, HRESULT hr);
// QueryInterface of every stand-in object answers E_NOINTERFACE for a hidden identifier.
D3D11_STANDIN_API void D3D11StandinHideInterface(REFIID iid, BOOL hidden);

// Video decoding. Defaults (restored by D3D11StandinReset, together with the frame serial,
// which restarts at 1): every profile of dxva.h listed up to 4096 x 4096 with NV12 output
// (the MJPEG profile also YUY2) and one configuration, the profile's usual record
// (dxva_standin::DefaultProfiles); buffer sizes by dxva_standin::DefaultBufferSize; the
// frame log on, the last 64 frames kept, frames that were not decoded answered with a failure.
//
// Adds or replaces the listing of a profile; maxWidth 0 removes it (decoders for it are
// refused and its configuration count is refused with E_INVALIDARG).
D3D11_STANDIN_API void D3D11StandinSetDecoderProfile(REFGUID profile, UINT maxWidth, UINT maxHeight,
                                                     const DXGI_FORMAT* formats, UINT formatCount,
                                                     const D3D11_VIDEO_DECODER_CONFIG* configs, UINT configCount);
// Size of the compressed buffer of a type (0 to 8) for decoders created from now on; 0
// restores the default rule.
D3D11_STANDIN_API void D3D11StandinSetDecoderBufferSize(UINT type, UINT bytes);
// The frame log: on or off, and how many of the last frames it keeps.
D3D11_STANDIN_API void D3D11StandinSetFrameLog(BOOL enabled, UINT limit);
D3D11_STANDIN_API void D3D11StandinClearFrames();
// Decoding. Decoders made while it is on (the default) decode the H.264 profiles (base view),
// MPEG-2 VLD, the two MPEG-4 part 2 profiles and MJPEG (baseline 4:2:0) into their outputs as
// NV12 and log each frame's status (MPEG-4 without sprites: "unsupported: ..."); the other
// profiles' outputs, and every output of decoders made while it is off, get the stamp. An H.264
// picture whose parameters list its references (bit 7 of Reserved8BitsB clear) that names a
// surface not holding that reference picture (never decoded there or overwritten since, not a
// reference, another frame_num or order count) decodes with the status "reference mismatch: ...".
// A new H.264 picture (a frame or a first field, not an IDR picture) whose parameters list no
// reference is decoded from none, whatever the decoder decoded before it (the first picture
// after the application's Flush).
// A frame logged with a status (not decoded) ends with E_FAIL, reason "the frame was not
// decoded"; with failures not reported (FALSE) it answers as a decoded frame would and only the
// log says otherwise.
// The mutation changes one byte (xor, 0: none) of every submitted buffer of a type before it is
// decoded; the log keeps the bytes as submitted.
D3D11_STANDIN_API void D3D11StandinSetDecoding(BOOL enabled);
D3D11_STANDIN_API void D3D11StandinSetDecodeFailuresReported(BOOL reported);
D3D11_STANDIN_API void D3D11StandinSetBufferMutation(UINT type, UINT offset, BYTE xorValue);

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

// The logged frames, oldest first. A frame appears when DecoderBeginFrame opens it and
// is completed by the later calls; a successful DecoderEndFrame stamps the output's
// decoder-size region: every luma byte serial % 256, every chroma byte serial / 256 % 256.
D3D11_STANDIN_API std::vector<DxvaStandinFrame> D3D11StandinGetFrames();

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

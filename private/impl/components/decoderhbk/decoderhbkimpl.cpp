/*
 * Implements the hardware decoder component: a property table, a decode engine chosen from the
 * context's DirectX devices, and an optional parser that turns submitted data into picture
 * records. Init makes the engine and parser, and InitContext sets up the engine's surface pool
 * once width and height are known, possibly later through CheckSize. SubmitInput feeds each
 * picture to DecodeFrame, which fills a free pool surface; a picture with no free surface is kept
 * for the next call. QueryOutput takes ready surfaces and stamps their times. Flush, Drain and
 * Terminate reset the shared state.
 */
#include "decoderhbkimpl.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <new>

#include "decodeenginedx.h"
#include "videostreamparserimpl.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

const wchar_t* const kScope = L"VXRDecoderHBKImpl";

// These two Init formats mean the input is already parsed. Init drops the parser for both: format
// 10 sets engine buffer mode 1 and format 11 sets mode 0. Any other format keeps a parser and uses
// buffer mode 0.
const int32_t kFormatDXVABuffers = 10;
const int32_t kFormatParsedRecords = 11;

// Each table ends with a null-name entry. The numbers are the int64 values the matching property
// takes; for example, EngineType 0 lets CreateEngine choose from the context's devices.
const VXREnumDescriptionEntry kEngineTypes[] = {{0, L"AUTO"}, {1, L"DirectX9"}, {2, L"DirectX11"}, {0, nullptr}};
const VXREnumDescriptionEntry kCodecs[] = {
    {0, L"UNKNOWN"}, {1, L"MPEG2"},      {2, L"MPEG4"}, {3, L"WMV3"},    {4, L"VC1"},
    {5, L"H264"},    {6, L"H264VLDMVC"}, {7, L"MJPEG"}, {1002, L"H265"}, {0, nullptr},
};
const VXREnumDescriptionEntry kMVCTypes[] = {{0, L"AUTO"}, {1, L"ZTX"}, {2, L"Microsoft"}, {0, nullptr}};
const VXREnumDescriptionEntry kMPEG4Types[] = {{0, L"ZTX"}, {1, L"Microsoft"}, {0, nullptr}};
const VXREnumDescriptionEntry kTimestampModes[] = {{0, L"Presentation"}, {1, L"Sort"}, {2, L"Decode"}, {0, nullptr}};
const VXREnumDescriptionEntry kDataSlots[] = {{0, L"OFF"}, {1, L"VPK"}, {0, nullptr}};
const VXREnumDescriptionEntry kReorderModes[] = {{0, L"Regular"}, {1, L"Compliant"}, {2, L"LowLatency"}, {0, nullptr}};

// Placement-constructs entries 0 through 19 in p. The arguments are name, description, type, an
// unnamed 0, default, minimum, maximum, access and an enum table; SurfacePoolSize, for example,
// has default 0, minimum 0 and maximum 100. After Init, SetProperty refuses a writable entry whose
// access lacks the runtime-write bit. DPBSize is read-only to callers and is changed only through
// SetPrivateProperty.
void BuildPropertyTable(VXRPropertyInfoImpl* p) {
    const VXRVariant none;
    const VXRVariant zero(static_cast<int64_t>(0));
    const VXRVariant one(static_cast<int64_t>(1));
    const VXRVariant int32Max(static_cast<int64_t>(2147483647));
    const VXRVariant no(false);
    const VXR_VARIANT_TYPE i64 = VXR_VARIANT_INT64;
    const VXR_PROPERTY_ACCESS_TYPE rw = VXR_PROPERTY_ACCESS_READ_WRITE;
    const VXR_PROPERTY_ACCESS_TYPE all = VXR_PROPERTY_ACCESS_ALL;
    new (&p[0]) VXRPropertyInfoImpl(L"EngineType", L"Engine Type", i64, 0, zero, none, none, rw, kEngineTypes);
    new (&p[1]) VXRPropertyInfoImpl(L"CodecId", L"Codec ID", i64, 0, zero, none, none, rw, kCodecs);
    new (&p[2]) VXRPropertyInfoImpl(L"MVCType", L"MVC decode type (for Windows only)", i64, 0, zero, none, none, all,
                                    kMVCTypes);
    new (&p[3]) VXRPropertyInfoImpl(L"MPEG4Type", L"MPEG4 decode type (for Windows only)", i64, 0, one, none, none, all,
                                    kMPEG4Types);
    new (&p[4])
        VXRPropertyInfoImpl(L"TimestampMode", L"Timestamp mode", i64, 0, zero, none, none, all, kTimestampModes);
    new (&p[5]) VXRPropertyInfoImpl(L"DataSlot", L"Extra output data slot", i64, 0, zero, none, none, all, kDataSlots);
    new (&p[6]) VXRPropertyInfoImpl(L"Enable_Decode_Data", L"Enable Decode Data", VXR_VARIANT_BOOL, 0, no, none, none,
                                    all, nullptr);
    new (&p[7]) VXRPropertyInfoImpl(L"SurfaceCopy", L"Surface Copy", VXR_VARIANT_BOOL, 0, no, none, none, rw, nullptr);
    new (&p[8]) VXRPropertyInfoImpl(L"SurfacePoolSize", L"number of allocated surfaces", i64, 0, zero, zero,
                                    VXRVariant(static_cast<int64_t>(100)), rw, nullptr);
    new (&p[9]) VXRPropertyInfoImpl(L"ReorderMode", L"Reorder Mode", i64, 0, zero, none, none, rw, kReorderModes);
    new (&p[10]) VXRPropertyInfoImpl(L"AdaptiveResolutionChange", L"Adaptive Resolution Change", VXR_VARIANT_BOOL, 0,
                                     no, none, none, rw, nullptr);
    new (&p[11]) VXRPropertyInfoImpl(L"AllocWidth", L"Allocated width", i64, 0, VXRVariant(static_cast<int64_t>(1920)),
                                     zero, int32Max, rw, nullptr);
    new (&p[12]) VXRPropertyInfoImpl(L"AllocHeight", L"Allocated height", i64, 0,
                                     VXRVariant(static_cast<int64_t>(1088)), zero, int32Max, rw, nullptr);
    new (&p[13]) VXRPropertyInfoImpl(L"CurrentWidth", L"Current width", i64, 0, zero, zero, int32Max, rw, nullptr);
    new (&p[14]) VXRPropertyInfoImpl(L"CurrentHeight", L"Current height", i64, 0, zero, zero, int32Max, rw, nullptr);
    new (&p[15]) VXRPropertyInfoImpl(L"DPBSize", L"DPB Size", i64, 0, one, zero, VXRVariant(static_cast<int64_t>(32)),
                                     VXR_PROPERTY_ACCESS_READ, nullptr);
    new (&p[16]) VXRPropertyInfoImpl(L"FrameRate", L"Frame Rate", VXR_VARIANT_DOUBLE, 0, VXRVariant(0.0),
                                     VXRVariant(0.0), VXRVariant(100000.0), rw, nullptr);
    new (&p[17])
        VXRPropertyInfoImpl(L"DecodeAvgTime", L"Decode average time in ms", i64, 0, zero, zero, int32Max, all, nullptr);
    new (&p[18])
        VXRPropertyInfoImpl(L"DecodeMinTime", L"Decode min time in ms", i64, 0, zero, zero, int32Max, all, nullptr);
    new (&p[19])
        VXRPropertyInfoImpl(L"DecodeMaxTime", L"Decode max time in ms", i64, 0, zero, zero, int32Max, all, nullptr);
}

typedef VXRPropertyTable_T<VXRDecoderHBKImpl, VXRDecoderHBKImpl::kPropertyCount> PropertyTable;

// Hands out the requested view with one reference added for the caller.
template <class View>
VXR_RESULT Answer(View* pView, void** ppInterface) {
    *ppInterface = static_cast<void*>(pView);
    pView->Acquire();
    return VXR_OK;
}

// These are the two frame types whose missing duration is halved in
// SendNextReadyFrameForRendering. DecodeFrame pairs them, one after the other, in the pending
// time-stamp queue.
bool SingleField(int32_t frameType) { return frameType == 0x06000000 || frameType == 0x0A000000; }

}  // namespace

VXRDecoderHBKImpl::VXRDecoderHBKImpl(VXRContext* pContext, int32_t codecId) : m_pContext(pContext), m_codec(codecId) {
    // A parser that cannot be allocated here is not an error. Init makes one again when the input
    // format needs it.
    VXRVideoStreamParserImpl* pParser = new (std::nothrow) VXRVideoStreamParserImpl(pContext);
    if (pParser != nullptr) {
        pParser->ReuseRecords();  // records never leave the decoder and are let go of at once
        m_pParser = static_cast<VXRComponent*>(pParser);
    }
    // A table that could not be built for want of memory is refused: the creation answers out of memory.
    if (RegisterProperties(PropertyTable::Get(&BuildPropertyTable), PropertyTable::Count()) != VXR_OK) {
        throw std::bad_alloc();
    }
    // Without the codec id stored, Init would refuse the codec: the creation answers out of memory.
    if (SetProperty(L"CodecId", static_cast<int64_t>(codecId)) == VXR_OUT_OF_MEMORY) throw std::bad_alloc();
}

// Releases the kept picture and the parser before the engine, and the engine before the
// performance counter is cleared.
VXRDecoderHBKImpl::~VXRDecoderHBKImpl() {
    m_pEngineCaps.reset();
    m_pendingPts.clear();
    m_pExtraData.Reset();
    ForgetKept();
    m_pParser.Reset();
    m_pOutputDataCallback.Reset();
    m_pDecodeEngine.Reset();
    SetPerformanceCounter(nullptr);
}

// VXRInterface and VXRComponent both get the VXRComponent view, so both requests return the same
// pointer. Any other id gives VXR_NO_INTERFACE and leaves *ppInterface untouched.
VXR_RESULT VXRDecoderHBKImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) return VXR_INVALID_POINTER;
    if (interfaceID == VXRInterface::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXRComponent::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXRDecoderCaps::IID()) return Answer(static_cast<VXRDecoderCaps*>(this), ppInterface);
    if (interfaceID == VXRDecoderCapsPrivate::IID()) {
        return Answer(static_cast<VXRDecoderCapsPrivate*>(this), ppInterface);
    }
    if (interfaceID == VXRPropertyStorageEx::IID()) {
        return Answer(static_cast<VXRPropertyStorageEx*>(this), ppInterface);
    }
    return VXR_NO_INTERFACE;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- properties ----

VXR_RESULT VXRDecoderHBKImpl::SetProperty(const wchar_t* pName, VXRVariantStruct value) try {
    // ExtraData and EOF bypass the property table and the after-Init check. The buffer is handed
    // to the parser at the next Init. EOF writes m_draining directly, which stops RunPasses from
    // feeding the parser.
    if (pName != nullptr && std::wcscmp(pName, L"ExtraData") == 0) {
        m_pExtraData = VXRInterfacePtr_TAdapted<VXRBuffer>(VXRVariant(value).ToInterface());
        return VXR_OK;
    }
    if (pName != nullptr && std::wcscmp(pName, L"EOF") == 0) {
        m_draining = VXRVariant(value).ToBool();
        return VXR_OK;
    }
    // As the access bits say: what the engine was set up with (the codec above all, or records
    // would be read as another codec's) changes only between Terminate and Init.
    const VXRPropertyInfo* pInfo = nullptr;
    // Properties that are unknown to the table, read-only, or set before Init go straight to the
    // base storage.
    if (m_initialized && GetPropertyInfo(pName, &pInfo) == VXR_OK &&
        (pInfo->accessType & VXR_PROPERTY_ACCESS_WRITE) != 0) {
        VXR_CHECK_RETURN_MSG((pInfo->accessType & VXR_PROPERTY_ACCESS_RUNTIME_WRITE) != 0, kScope,
                             VXR_ALREADY_INITIALIZED, L"SetProperty() - %s cannot change after Init", pName);
    }
    return VXRComponentBase::SetProperty(pName, value);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

void VXRDecoderHBKImpl::OnPropertyChanged(const wchar_t* pName) {
    if (pName == nullptr) return;
    int64_t value = 0;
    bool flag = false;
    if (std::wcscmp(pName, L"EngineType") == 0) {
        if (GetProperty(pName, &value) == VXR_OK) m_engineType = static_cast<int32_t>(value);
    } else if (std::wcscmp(pName, L"CodecId") == 0) {
        if (GetProperty(pName, &value) != VXR_OK) return;
        if (m_pParser != nullptr) m_pParser->SetProperty(L"CodecId", value);
        m_codec = static_cast<int32_t>(value);
        UpdateDPBSize();
    } else if (std::wcscmp(pName, L"MVCType") == 0) {
        if (GetProperty(pName, &value) != VXR_OK) return;
        m_mvcType = static_cast<int32_t>(value);
        if (m_pDecodeEngine != nullptr) m_pDecodeEngine->SetMVCType(m_mvcType);
    } else if (std::wcscmp(pName, L"MPEG4Type") == 0) {
        if (GetProperty(pName, &value) != VXR_OK) return;
        m_mpeg4Type = static_cast<int32_t>(value);
        if (m_pDecodeEngine != nullptr) m_pDecodeEngine->SetMPEG4Type(m_mpeg4Type);
    } else if (std::wcscmp(pName, L"DataSlot") == 0) {
        m_dataSlot = GetDataSlot();
    } else if (std::wcscmp(pName, L"Enable_Decode_Data") == 0) {
        if (GetProperty(pName, &flag) == VXR_OK) m_decodeDataEnabled = flag;
    } else if (std::wcscmp(pName, L"SurfaceCopy") == 0) {
        if (GetProperty(pName, &flag) == VXR_OK) m_surfaceCopy = flag;
    }
}

// A failed read is reported and gives 0, the OFF slot.
int32_t VXRDecoderHBKImpl::GetDataSlot() {
    int64_t slot = 0;
    const VXR_RESULT result = GetProperty(L"DataSlot", &slot);
    if (result != VXR_OK) {
        VXR_CHECK_REPORT_(kScope, vxr_result_prefix(result),
                          vxr_wstring(L"GetProperty(VXR_VIDEO_DECODER_DATA_SLOT, &status)"));
        return 0;
    }
    return static_cast<int32_t>(slot);
}

// Uses the parser's reported DPB size. With no parser, a failed read or a 0, it falls back to the
// engine's pool factor for the codec. The result is stored privately because callers can only read
// DPBSize, and it is also handed to an existing engine.
VXR_RESULT VXRDecoderHBKImpl::UpdateDPBSize() {
    int64_t value = 0;
    if (m_pParser != nullptr && m_pParser->GetProperty(L"DPBSize", &value) != VXR_OK) value = 0;
    if (value == 0) value = VXRDecodeEngineImpl::GetSurfacePoolFactor(m_codec);
    SetPrivateProperty(L"DPBSize", value);
    if (m_pDecodeEngine != nullptr) m_pDecodeEngine->SetDPBSize(static_cast<int32_t>(value));
    return VXR_OK;
}

// Publishes m_width and m_height, which are 0 while the size is still unknown.
void VXRDecoderHBKImpl::SetCurrentSize() {
    SetPrivateProperty(L"CurrentWidth", static_cast<int64_t>(m_width));
    SetPrivateProperty(L"CurrentHeight", static_cast<int64_t>(m_height));
}

// ---- life cycle ----

VXR_RESULT VXRDecoderHBKImpl::CreateEngine() {
    VXRDecodeEngine* pEngine = nullptr;
    // EngineType 0 (AUTO) prefers an existing DX11 device, then an existing DX9 device. If neither
    // exists, it creates a DX9 device only when the context has no XV or gralloc device; otherwise
    // no engine is made, and Init reports that no hardware engine was found. Types 1 and 2 create
    // their device if it is missing.
    switch (m_engineType) {
        case 0:
            if (m_pContext != nullptr && m_pContext->GetDX11(VXR_DX11_0) != nullptr) {
                pEngine = VXRCreateDecodeEngine(VXRDecodeBackEnd::DX11, m_pContext);
            } else if (m_pContext != nullptr && m_pContext->GetDX9(VXR_DX9) != nullptr) {
                pEngine = VXRCreateDecodeEngine(VXRDecodeBackEnd::DXVA2, m_pContext);
            } else if (m_pContext != nullptr && m_pContext->GetXVDevice() == nullptr &&
                       m_pContext->GetGrallocDevice() == nullptr) {
                m_pContext->InitDX9(nullptr);
                pEngine = VXRCreateDecodeEngine(VXRDecodeBackEnd::DXVA2, m_pContext);
            }
            break;
        case 1:
            if (m_pContext != nullptr && m_pContext->GetDX9(VXR_DX9) == nullptr) m_pContext->InitDX9(nullptr);
            pEngine = VXRCreateDecodeEngine(VXRDecodeBackEnd::DXVA2, m_pContext);
            break;
        case 2:
            if (m_pContext != nullptr && m_pContext->GetDX11(VXR_DX11_0) == nullptr) {
                m_pContext->InitDX11(nullptr, VXR_DX11_0);
            }
            pEngine = VXRCreateDecodeEngine(VXRDecodeBackEnd::DX11, m_pContext);
            break;
        default:
            VXR_CHECK_RETURN_MSG(false, kScope, VXR_FAIL, L"Init() - Engine type is not supported");
    }
    // A previous engine is replaced only when a new one was made.
    if (pEngine != nullptr) {
        m_pDecodeEngine.Attach(pEngine);
    }
    return VXR_OK;
}

VXR_RESULT VXRDecoderHBKImpl::Init(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) try {
    // A 0 keeps the earlier size, which after Terminate is 0, so the size is then taken from the
    // parser's report in CheckSize.
    if (width != 0) m_width = width;
    if (height != 0) m_height = height;
    SetCurrentSize();

    VXR_RESULT result = CreateEngine();
    if (result != VXR_OK) return result;
    VXR_CHECK_RETURN_MSG(m_pDecodeEngine != NULL, kScope, VXR_FAIL, L"Init() - No HW Engine is found");
    m_initialized = true;
    m_pDecodeEngine->SetOutputDataCallback(m_pOutputDataCallback);
    // A picture kept from before Init would belong to the old engine's pool.
    ForgetKept();

    // Already-parsed input goes to DecodeFrame unchanged (RunPasses uses the input itself as the
    // picture), so a parser would only be in the way.
    if (format == kFormatDXVABuffers || format == kFormatParsedRecords) {
        m_pDecodeEngine->SetBufferMode(format == kFormatDXVABuffers ? 1 : 0);
        if (m_pParser != nullptr) {
            m_pParser->Terminate();
            m_pParser.Reset();
        }
    } else {
        m_pDecodeEngine->SetBufferMode(0);
        if (m_pParser == nullptr) {
            VXRVideoStreamParserImpl* pParser = new (std::nothrow) VXRVideoStreamParserImpl(m_pContext);
            VXR_CHECK_RETURN_MSG(pParser != NULL, kScope, VXR_OUT_OF_MEMORY, L"Init() - out of memory");
            pParser->ReuseRecords();
            m_pParser = static_cast<VXRComponent*>(pParser);
            // A new parser has not yet had its EOF cleared, so RunPasses clears it before the
            // first submit.
            m_parserEOFCleared = false;
        }
    }

    int64_t codec = -1;
    // Codec 0 (UNKNOWN) leaves m_codec as it is. Because TerminateContext sets m_codec to 0, this
    // is where a re-Init gets the codec back from the stored property.
    if (GetProperty(L"CodecId", &codec) == VXR_OK && codec != 0) {
        m_codec = static_cast<int32_t>(codec);
        if (m_pParser != nullptr) {
            VXR_CHECK_RESULT_MSG(m_pParser->SetProperty(L"CodecId", codec), kScope, L"Init() - Parser CodecId failed");
        }
    }

    if (m_pParser != nullptr) {
        // The extra data must reach the parser before its Init, and DPBSize is refreshed after it,
        // when the parser can report one.
        if (m_pExtraData != nullptr) {
            VXR_CHECK_RESULT_MSG(
                m_pParser->SetProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(m_pExtraData.GetPtr()))),
                kScope, L"Init() - Parser ExtraData failed");
        }
        VXR_CHECK_RESULT_MSG(m_pParser->Init(format, width, height), kScope, L"Init() - Parser Init Failed");
        UpdateDPBSize();
    }
    return InitContext();
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::InitContext() {
    // The MJPEG parser never reports a size, so it too needs one at Init.
    if (m_width == 0 || m_height == 0) {
        // With the size unknown, setup is postponed until CheckSize sees the parser's first size.
        // With no parser, or with MJPEG, nothing would ever report a size, so the call is refused.
        return m_pParser == nullptr || m_codec == VXR_CODEC_MJPEG ? VXR_INVALID_ARG : VXR_OK;
    }
    m_pDecodeEngine->SetMVCType(m_mvcType);
    m_pDecodeEngine->SetMPEG4Type(m_mpeg4Type);

    int64_t poolSize = 0;
    if (GetProperty(L"SurfacePoolSize", &poolSize) != VXR_OK || poolSize == 0) {
        // The default pool is the engine's pool factor plus 5; for example, a factor of 16 gives
        // 21 surfaces.
        poolSize = VXRDecodeEngineImpl::GetSurfacePoolFactor(m_codec) + 5;
        // Privately: this may run after Init, once the parser reports the size.
        SetPrivateProperty(L"SurfacePoolSize", poolSize);
    }
    int64_t reorderMode = 0;
    GetProperty(L"ReorderMode", &reorderMode);
    m_pDecodeEngine->SetReorderMode(static_cast<int32_t>(reorderMode));
    int64_t timestampMode = 0;
    GetProperty(L"TimestampMode", &timestampMode);
    m_timestampMode = static_cast<int32_t>(timestampMode);

    bool adaptive = false;
    GetProperty(L"AdaptiveResolutionChange", &adaptive);
    // The allocation sizes are passed as 0 unless AdaptiveResolutionChange is on.
    m_allocWidth = 0;
    m_allocHeight = 0;
    if (adaptive) {
        int64_t allocWidth = 0;
        int64_t allocHeight = 0;
        GetProperty(L"AllocWidth", &allocWidth);
        GetProperty(L"AllocHeight", &allocHeight);
        m_allocWidth = static_cast<int32_t>(allocWidth);
        m_allocHeight = static_cast<int32_t>(allocHeight);
    }

    const VXR_RESULT result = m_pDecodeEngine->InitDecoder(m_codec, m_width, m_height, m_allocWidth, m_allocHeight,
                                                           static_cast<int32_t>(poolSize));
    // A failed setup terminates the engine but keeps the engine object.
    if (result != VXR_OK) {
        m_pDecodeEngine->Terminate();
        return result;
    }
    if (m_pParser != nullptr) {
        int64_t width = 0;
        int64_t height = 0;
        // After the engine is set up, the parser's reported size replaces m_width and m_height
        // when both are nonzero.
        if (m_pParser->GetProperty(L"Width", &width) == VXR_OK &&
            m_pParser->GetProperty(L"Height", &height) == VXR_OK && width != 0 && height != 0) {
            m_width = static_cast<int32_t>(width);
            m_height = static_cast<int32_t>(height);
        }
    }
    // The frame rate is read here for FrameDuration, which supplies missing durations.
    GetProperty(L"FrameRate", &m_frameRate);
    m_pDecodeEngine->ResetSurfaces();
    return VXR_OK;
}

VXR_RESULT VXRDecoderHBKImpl::Reinit(int32_t width, int32_t height) try {
    // Reinit needs an engine from Init. A 0 keeps the current width or height.
    if (m_pDecodeEngine == nullptr) return VXR_NOT_INITIALIZED;
    if (width != 0) m_width = width;
    if (height != 0) m_height = height;
    SetCurrentSize();
    return ReinitContext();
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::ReinitContext() {
    // A failed re-setup terminates the engine, as in InitContext, and the frame rate is read
    // again.
    const VXR_RESULT result = m_pDecodeEngine->ReinitDecoder(m_width, m_height);
    if (result != VXR_OK) {
        m_pDecodeEngine->Terminate();
        return result;
    }
    GetProperty(L"FrameRate", &m_frameRate);
    return VXR_OK;
}

VXR_RESULT VXRDecoderHBKImpl::Terminate() try {
    SetPerformanceCounter(nullptr);
    // The parser is terminated but kept, so a later Init that needs one reuses it.
    if (m_pParser != nullptr) m_pParser->Terminate();
    return TerminateContext();
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::TerminateContext() {
    if (m_pDecodeEngine != nullptr) m_pDecodeEngine->Terminate();
    m_pendingPts.clear();
    m_lastPts = 0;
    m_lastDuration = 0;
    m_pExtraData.Reset();
    ForgetKept();
    m_width = 0;
    m_height = 0;
    // Resetting the codec and the flag lets the next Init read CodecId again and makes every
    // property writable again. The extra data is dropped and must be set again before Init.
    m_codec = 0;
    m_initialized = false;
    m_draining = false;
    return VXR_OK;
}

VXR_RESULT VXRDecoderHBKImpl::Drain() try {
    // While draining, RunPasses stops feeding the parser and QueryOutput asks the engine for every
    // remaining surface, ending with VXR_EOF. A later non-null SubmitInput clears the flag.
    m_draining = true;
    if (m_pDecodeEngine != nullptr) m_pDecodeEngine->Drain();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::Flush() try {
    if (m_pDecodeEngine != nullptr) m_pDecodeEngine->Flush();
    // Time stamps and a kept picture from before a seek belong to no picture after it.
    m_pendingPts.clear();
    ForgetKept();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::SetOutputDataCallback(VXROutputDataCallback* callback) try {
    // The callback is stored so that Init can give it to an engine made later.
    m_pOutputDataCallback = callback;
    if (m_pDecodeEngine != nullptr) m_pDecodeEngine->SetOutputDataCallback(callback);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- data path ----

void VXRDecoderHBKImpl::ForgetKept() {
    m_pKeptPicture.Reset();
    m_pKeptInput.Reset();
    m_keptRepeat = false;
    m_keptFromInput = false;
    m_keptFailure = VXR_OK;
}

VXR_RESULT VXRDecoderHBKImpl::SubmitInput(VXRData* pInput) try {
    // VXR_EOF is returned here before Init has made an engine.
    if (m_pDecodeEngine == nullptr) return VXR_EOF;
    if (pInput != nullptr) m_draining = false;
    // While the size is known, input is refused before any parsing when the pool is full, so the
    // caller must take outputs first. While the size is unknown the pool is not set up yet, so the
    // check is skipped.
    if (m_width != 0 && m_height != 0 && m_pDecodeEngine->GetFreeSurface() < 0) return VXR_DECODER_NO_FREE_SURFACES;

    if (m_pKeptPicture != nullptr) {
        // A picture parsed earlier waits for a pool entry: it goes first, then the rest of its
        // input. The input it came from is not parsed again when submitted once more.
        VXRInterfacePtr_T<VXRData> pKept = m_pKeptPicture;
        VXRInterfacePtr_T<VXRData> pKeptInput = m_pKeptInput;
        const bool repeat = m_keptRepeat;
        const bool fromInput = m_keptFromInput;
        const VXR_RESULT failed = m_keptFailure;
        ForgetKept();
        const VXR_RESULT result = RunPasses(pKeptInput, nullptr, repeat, pKept, fromInput, failed);
        // The call stops after the kept pass in three cases: the picture was kept again, no new
        // input was given, or the same input was given again, whose later pictures that pass
        // already parsed through the repeat state. A different input waits behind a failure.
        if (m_pKeptPicture != nullptr || pInput == nullptr || pInput == pKeptInput.GetPtr()) return result;
        if (result != VXR_OK) return result;
        // A different input: its turn now.
    }
    return RunPasses(pInput, pInput, false, nullptr, false, VXR_OK);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::CheckSize(bool* pStop, VXR_RESULT* pStopResult) {
    *pStop = false;
    int64_t width = 0;
    int64_t height = 0;
    if (m_pParser == nullptr) return VXR_OK;
    if (m_pParser->GetProperty(L"Width", &width) != VXR_OK || m_pParser->GetProperty(L"Height", &height) != VXR_OK ||
        width == 0 || height == 0) {
        *pStop = true;
        *pStopResult = VXR_OK;
        return VXR_OK;
    }
    const int32_t newWidth = static_cast<int32_t>(width);
    const int32_t newHeight = static_cast<int32_t>(height);
    if (m_width == 0 || m_height == 0) {
        m_width = newWidth;
        m_height = newHeight;
        // Until the context is set up for the size (a failure, also for want of memory, sets up
        // nothing), the next picture takes it again.
        struct SizeUndo {
            VXRDecoderHBKImpl* decoder;
            bool keep;
            ~SizeUndo() {
                if (keep) return;
                decoder->m_width = 0;
                decoder->m_height = 0;
            }
        } undo{this, false};
        SetCurrentSize();
        VXR_CHECK_RESULT_MSG(InitContext(), kScope, L"SubmitInput() - InitContext() Failed");
        undo.keep = true;
        return VXR_OK;
    }
    // A -1 from the parser is not taken as a new size. DPBSize is refreshed before the new size is
    // stored.
    if ((newWidth != m_width || newHeight != m_height) && newWidth != -1 && newHeight != -1) {
        UpdateDPBSize();
        m_width = newWidth;
        m_height = newHeight;
        SetCurrentSize();
        bool adaptive = false;
        GetProperty(L"AdaptiveResolutionChange", &adaptive);
        VXR_TRACE(VXR_TRACE_INFO, kScope, L"SubmitInput() New resolution detected (%dx%d) ; adaptive mode %s", newWidth,
                  newHeight, adaptive ? L"On" : L"Off");
        if (!adaptive) {
            *pStop = true;
            *pStopResult = VXR_RESOLUTION_CHANGED;
            return VXR_OK;
        }
        VXR_CHECK_RESULT_MSG(ReinitContext(), kScope, L"SubmitInput() - ReinitContext() Failed");
    }
    return VXR_OK;
}

// pChainInput is the submitted input, used for keeping and for its Seeking flag. pInput is what
// goes to the parser, and it is null after the first pass. pKept is a picture decoded before
// anything is parsed. failed carries the first failure. Each pass takes at most one picture, and
// passes continue while the parser answers VXR_REPEAT.
VXR_RESULT VXRDecoderHBKImpl::RunPasses(VXRData* pChainInput, VXRData* pInput, bool repeat, VXRData* pKept,
                                        bool keptFromInput, VXR_RESULT failed) {
    VXR_RESULT result = VXR_OK;
    // A picture that failed to decode is this input's answer, also when later pictures decode
    // and when the input's pictures took more than one call for want of pool entries.
    for (;;) {
        VXRInterfacePtr_T<VXRData> pPicture;
        bool passHasInput = pInput != nullptr;
        if (pKept != nullptr) {
            // Already parsed and past the size check.
            pPicture = pKept;
            passHasInput = keptFromInput;
            pKept = nullptr;
        } else {
            if (m_pParser == nullptr) {
                pPicture = pInput;
            } else {
                // With no new input and repeat set, SubmitInput(nullptr) asks the parser for the
                // next picture from the same data. While draining, the parser is only queried.
                if (!m_draining && (pInput != nullptr || repeat)) {
                    if (!m_parserEOFCleared) m_parserEOFCleared = m_pParser->SetProperty(L"EOF", false) == VXR_OK;
                    result = m_pParser->SubmitInput(pInput);
                    repeat = result == VXR_REPEAT;
                    // A picture the parser lost for want of memory makes the input's answer.
                    if (result == VXR_OUT_OF_MEMORY && failed == VXR_OK) failed = result;
                }
                VXRData* pParsed = nullptr;
                const VXR_RESULT queried = m_pParser->QueryOutput(&pParsed);
                VXR_CHECK_RESULT_MSG(queried, kScope, L"SubmitInput() - Parser QueryResult Failed");
                pPicture.Attach(pParsed);
            }
            // The size check runs only on the pass that submitted new input. A stop that answers
            // VXR_OK still returns an earlier failure.
            if (pInput != nullptr) {
                bool stop = false;
                VXR_RESULT stopResult = VXR_OK;
                VXR_CHECK_RESULT(CheckSize(&stop, &stopResult), kScope);
                if (stop) return stopResult == VXR_OK && failed != VXR_OK ? failed : stopResult;
            }
        }

        if (pPicture != nullptr) {
            result = DecodeFrame(pPicture);
            // The picture, its input, the repeat state and the failure so far are all kept, so the
            // next SubmitInput resumes from exactly here.
            if (result == VXR_DECODER_NO_FREE_SURFACES) {
                // Kept for the next SubmitInput together with the parser's repeat state.
                m_pKeptPicture = pPicture;
                m_pKeptInput = pChainInput;
                m_keptRepeat = repeat;
                m_keptFromInput = passHasInput;
                m_keptFailure = failed;
                return result;
            }
            if (result != VXR_OK && failed == VXR_OK) failed = result;
            bool seeking = false;
            // For an input marked Seeking, a frame is taken from the engine right after a
            // successful decode and released, so it is never handed out.
            if (result == VXR_OK && passHasInput && pChainInput != nullptr &&
                pChainInput->GetProperty(L"Seeking", &seeking) == VXR_OK && seeking) {
                VXRData* pDropped = nullptr;
                result = SendNextReadyFrameForRendering(&pDropped, m_draining);
                if (pDropped != nullptr) pDropped->Release();
            }
        }
        // The input's first failure wins over the last pass's result.
        if (!repeat) return failed != VXR_OK ? failed : result;
        pInput = nullptr;
    }
}

VXR_RESULT VXRDecoderHBKImpl::DecodeFrame(VXRData* pParsedPicture) {
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pParsedPicture);
    void* pMem = pBuffer != nullptr ? pBuffer->GetNative() : nullptr;
    // A picture that is not a buffer with memory cannot be decoded.
    VXR_CHECK_RETURN_MSG(pMem != 0, kScope, VXR_FAIL, L"DecodeFrame() - GetMemory Failed");
    const size_t size = pBuffer->GetSize();

    const int32_t index = m_pDecodeEngine->GetFreeSurface();
    if (index < 0) return VXR_DECODER_NO_FREE_SURFACES;
    VXR_CHECK_RESULT_MSG(m_pDecodeEngine->PrepareParsedData(m_codec, pMem, size, index), kScope,
                         L"DecodeFrame() - PrepareParsedData() - Failed");
    // A picture the engine chooses to skip ends here as success, and its surface is not marked as
    // decoding.
    if (m_pDecodeEngine->SkipPicture()) return VXR_OK;
    VXR_CHECK_RESULT_MSG(m_pDecodeEngine->SetRenderingParameters(m_codec, pMem, index), kScope,
                         L"DecodeFrame() - SetRenderingParameters() - Failed");
    VXR_RESULT prepared = VXR_FAIL;
    // Codecs with no prepare step, such as UNKNOWN, fail before any frame is begun.
    switch (m_codec) {
        case VXR_CODEC_MPEG2:
            prepared = m_pDecodeEngine->PrepareMPEG2DecodeBuffers();
            break;
        case VXR_CODEC_MPEG4:
            prepared = m_pDecodeEngine->PrepareMPEG4DecodeBuffers();
            break;
        case VXR_CODEC_WMV3:
        case VXR_CODEC_VC1:
            prepared = m_pDecodeEngine->PrepareVC1DecodeBuffers();
            break;
        case VXR_CODEC_H264:
            prepared = m_pDecodeEngine->PrepareH264DecodeBuffers();
            break;
        case VXR_CODEC_H264MVC:
            prepared = m_pDecodeEngine->PrepareH264MVCDecodeBuffers();
            break;
        case VXR_CODEC_MJPEG:
            prepared = m_pDecodeEngine->PrepareMJPEGDecodeBuffers();
            break;
        case VXR_CODEC_H265:
            prepared = m_pDecodeEngine->PrepareH265DecodeBuffers();
            break;
        case VXR_CODEC_MPEG2_IDCT:
            prepared = m_pDecodeEngine->PrepareMPEG2IDCTDecodeBuffers();
            break;
        case VXR_CODEC_WMV9_IDCT:
            prepared = m_pDecodeEngine->PrepareWMV9IDCTDecodeBuffers();
            break;
        default:
            return VXR_FAIL;
    }
    VXR_CHECK_RESULT_MSG(prepared, kScope, L"DecodeFrame() - Prepare<>DecodeBuffers failed");
    m_pDecodeEngine->UpdateSurfaceInfo(index);
    VXR_CHECK_RESULT_MSG(m_pDecodeEngine->BeginDecodeFrame(index), kScope, L"DecodeFrame() - BeginDecodeFrame failed");
    // A frame that fails once begun is still ended, so that the next one can begin. It runs while
    // a failure unwinds, so it must not throw: an end that runs out of memory is given up (the
    // device closes a frame whose end fails).
    struct FrameEnder {
        decltype(m_pDecodeEngine.GetPtr()) engine;
        ~FrameEnder() {
            if (engine == nullptr) return;
            try {
                engine->EndDecodeFrame();
            } catch (const std::bad_alloc&) {
            }
        }
    } ender{m_pDecodeEngine.GetPtr()};

    const int64_t pts = pParsedPicture->GetPts();
    const int64_t duration = pParsedPicture->GetDuration();
    const int32_t frameType = m_pDecodeEngine->GetSurfaceFrameType(index);
    // In Sort (1) and Decode (2) modes, time stamps are queued in decode order. When one
    // SingleField frame type follows the other, the second picture only replaces the pts of the
    // last entry, so the two share one entry and its first duration.
    if (m_timestampMode == 1 || m_timestampMode == 2) {
        const bool pair =
            !m_pendingPts.empty() && ((frameType == 0x06000000 && m_pendingPts.back().frameType == 0x0A000000) ||
                                      (frameType == 0x0A000000 && m_pendingPts.back().frameType == 0x06000000));
        if (pair) {
            m_pendingPts.back().pts = pts;
        } else {
            m_pendingPts.push_back(PtsData{pts, duration, frameType});
        }
    }
    // The stamps also go on the surface. SendNextReadyFrameForRendering uses them when the queue
    // is empty or in Presentation mode.
    m_pDecodeEngine->SetSurfaceTimestamps(index, pts, duration);
    VXR_CHECK_RESULT_MSG(m_pDecodeEngine->DecodeFrame(), kScope, L"DecodeFrame() - DecodeFrame() failed");
    // The ender is disarmed before the explicit end, so EndDecodeFrame runs only once and its
    // failure is reported.
    ender.engine = nullptr;
    VXR_CHECK_RESULT_MSG(m_pDecodeEngine->EndDecodeFrame(), kScope, L"DecodeFrame() - EndDecodeFrame() failed");
    m_pDecodeEngine->SetSurfaceStatus(index, VXR_DECODE_SURFACE_DECODING);
    // Slot 1 (VPK) is processed only on engines that are VXRDecodeEngineImplDX.
    if (m_dataSlot == 1) {
        VXRDecodeEngineImplDX* pDX = dynamic_cast<VXRDecodeEngineImplDX*>(m_pDecodeEngine.GetPtr());
        if (pDX != nullptr) pDX->Process(index);
    }
    return VXR_OK;
}

int64_t VXRDecoderHBKImpl::FrameDuration() const {
    // The result is ten million divided by the frame rate, truncated. A frame rate of 25.0 gives
    // 400000, and 29.97002997 gives 333666. A rate of 0, a negative rate or NaN gives 0.
    if (!(m_frameRate > 0.0)) return 0;
    const double duration = std::trunc(10000000.0 / m_frameRate);
    // 2^63 as a double: a duration at or above it does not fit.
    if (!(duration < 9223372036854775808.0)) return 0;
    return static_cast<int64_t>(duration);
}

VXR_RESULT VXRDecoderHBKImpl::QueryOutput(VXRData** ppOutput) try {
    if (m_pDecodeEngine == nullptr) return VXR_NOT_INITIALIZED;
    // Before Init there is no engine, so QueryOutput answers VXR_NOT_INITIALIZED.
    return SendNextReadyFrameForRendering(ppOutput, m_draining);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::SendNextReadyFrameForRendering(VXRData** ppOutput, bool draining) {
    VXR_CHECK_POINTER(ppOutput, kScope);
    int32_t index = -1;
    const VXR_RESULT status = m_pDecodeEngine->GetNextReadySurface(draining, &index);
    // With no ready surface, the answer is VXR_EOF while draining and VXR_OK otherwise, and
    // *ppOutput is not written.
    if (index == -1) return draining ? VXR_EOF : VXR_OK;

    VXRData* pRaw = nullptr;
    VXR_CHECK_RESULT_MSG(m_pDecodeEngine->GetSurfaceToRender(index, &pRaw, m_surfaceCopy), kScope,
                         L"SendNextReadyFrameForRendering() - GetSurfaceToRender() failed");
    VXRInterfacePtr_T<VXRData> pData;
    pData.Attach(pRaw);
    // An empty surface from the engine gives VXR_OK with no output.
    if (pData == nullptr) {
        VXR_TRACE(VXR_TRACE_INFO, kScope, L"WARNING: GetSurfaceToRender() returns empty buffer");
        return VXR_OK;
    }
    VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pData.GetPtr());
    int32_t frameType = pSurface != nullptr ? static_cast<int32_t>(pSurface->GetFrameType()) : 0;

    int64_t pts = 0;
    int64_t duration = 0;
    int32_t view = 0;
    m_pDecodeEngine->GetSurfaceTimestamps(index, &pts, &duration, &view);
    if ((m_timestampMode == 1 || m_timestampMode == 2) && !m_pendingPts.empty()) {
        // Sort mode hands out the smallest queued pts; the sort is stable, so equal stamps keep
        // decode order. Decode mode hands out the oldest one. For example, stamps queued as 0, 80,
        // 40 come out as 0, 40, 80 in Sort mode and as 0, 80, 40 in Decode mode, whichever surface
        // is ready.
        if (m_timestampMode == 1) {
            std::stable_sort(m_pendingPts.begin(), m_pendingPts.end(),
                             [](const PtsData& a, const PtsData& b) { return a.pts < b.pts; });
        }
        pts = m_pendingPts.front().pts;
        duration = m_pendingPts.front().duration;
        m_pendingPts.pop_front();
    }
    // A missing pts continues the base view: with a last pts of 400000 and a duration of 400000,
    // the next base-view pts is 800000. A second view reuses the last base-view pts.
    if (pts == -1) pts = view == 0 ? m_lastPts + m_lastDuration : m_lastPts;
    // A duration not set (-1) is as unknown as 0: it would otherwise move every later time stamp.
    if (duration <= 0) {
        duration = FrameDuration();
        // A single-field frame type gets half the frame duration, so at 25 fps that is 200000.
        if (SingleField(frameType)) duration /= 2;
    }
    // Only base-view frames advance the running pts and duration, so the second view of a pair
    // does not push later stamps forward.
    if (view == 0) {
        m_lastPts = pts;
        m_lastDuration = duration;
    }
    if (m_codec == VXR_CODEC_H264MVC && !m_pDecodeEngine->IsMVCFallback()) {
        // Unless the engine has fallen back from MVC, the base view ORs 0x30000000 into the frame
        // type and the other view ORs 0x50000000. This is done only for frame types 0, 0x05000000
        // and 0x09000000.
        const int32_t stereo = view == 0 ? 0x30000000 : 0x50000000;
        if (frameType == 0 || frameType == 0x05000000 || frameType == 0x09000000) frameType |= stereo;
    }
    pData->SetPts(pts);
    pData->SetDuration(duration);
    if (pSurface != nullptr) pSurface->SetFrameType(static_cast<VXR_FRAME_TYPE>(frameType));

    if (m_decodeDataEnabled) {
        int32_t pictureType = 0;
        int32_t decodeNumber = 0;
        int32_t structure = 0;
        int64_t pictureOrder = 0;
        // The engine's decode information for the surface goes into a DecodeData object set on the
        // output as decode_data_id.
        m_pDecodeEngine->GetSurfaceDecodeInfo(index, &pictureType, &decodeNumber, &structure, &pictureOrder);
        // An output without the decode information it was asked for is not handed out.
        VXRInterfacePtr_T<DecodeData> pDecodeData(new DecodeData(pictureType, decodeNumber, structure, pictureOrder));
        VXR_CHECK_RESULT_MSG(
            pData->SetProperty(L"decode_data_id", VXRVariant(static_cast<VXRInterface*>(pDecodeData.GetPtr()))), kScope,
            L"SendNextReadyFrameForRendering() - decode_data_id could not be set");
    }
    *ppOutput = pData.Detach();
    // The engine's VXR_REPEAT is passed on only while draining. In every other case a handed-out
    // frame answers VXR_OK.
    if (draining) return status == VXR_REPEAT ? VXR_REPEAT : VXR_OK;
    return VXR_OK;
}

/*
 * Splits a compressed video stream into per-picture records by delegating to a codec engine. The
 * constructor registers a five-entry property table, and OnPropertyChanged caches "CodecId" on
 * every property change. Init (which needs CodecId set beforehand) builds the engine for the
 * cached id and feeds it the size and the "ExtraData" buffer. SubmitInput hands each input, or a
 * null on repeat calls, to the engine, then stamps every output with time and the input's
 * properties and queues it. QueryOutput pops the queue oldest first. m_bRepeat carries the
 * engine's VXR_REPEAT answer from one SubmitInput to the next, and Terminate and Flush reset it.
 */
#include "videostreamparserimpl.h"

#include <cwchar>
#include <new>

#include "mpeg2/mpeg2parser.h"
#include "vxr/check.h"
#include "vxr/names.h"

// The other engines join as their folders are built (the build defines VXR_VSP_HAS_<folder>).
#if defined(VXR_VSP_HAS_H264)
#include "h264/h264parser.h"
#endif
#if defined(VXR_VSP_HAS_MPEG4)
#include "mpeg4/mpeg4parser.h"
#endif
#if defined(VXR_VSP_HAS_VC1)
#include "vc1/vc1parser.h"
#endif
#if defined(VXR_VSP_HAS_WMV)
#include "wmv/wmvparser.h"
#endif
#if defined(VXR_VSP_HAS_MJPEG)
#include "mjpeg/mjpegparser.h"
#endif

using namespace vxr;

namespace {

const wchar_t* const kScope = L"VXRVideoStreamParserImpl";

// Value names for the "CodecId" property; the {0, nullptr} entry ends the list.
const VXREnumDescriptionEntry kCodecIds[] = {
    {VXR_CODEC_UNKNOWN, L"UNKNOWN"},    {VXR_CODEC_MPEG2, L"MPEG2"}, {VXR_CODEC_MPEG4, L"MPEG4"},
    {VXR_CODEC_WMV3, L"WMV3"},          {VXR_CODEC_VC1, L"VC1"},     {VXR_CODEC_H264, L"H264"},
    {VXR_CODEC_H264MVC, L"H264VLDMVC"}, {VXR_CODEC_MJPEG, L"MJPEG"}, {0, nullptr},
};

// Constructs the entries in place in the table's storage. The five entries must match
// kPropertyCount. "Width" and "Height" are limited to 0 through 100000.
void BuildPropertyTable(VXRPropertyInfoImpl* p) {
    const VXRVariant none;
    const VXRVariant nullInterface(static_cast<VXRInterface*>(nullptr));
    const VXRVariant zero(0);
    const VXRVariant maxSize(100000);
    const VXRVariant no(false);
    new (&p[0]) VXRPropertyInfoImpl(L"ExtraData", L"Extra Data", VXR_VARIANT_INTERFACE, 0, nullInterface, nullInterface,
                                    nullInterface, true, nullptr);
    new (&p[1]) VXRPropertyInfoImpl(L"CodecId", L"Codec ID", VXR_VARIANT_INT64, 0, zero, none, none, false, kCodecIds);
    new (&p[2]) VXRPropertyInfoImpl(L"EOF", L"EOF", VXR_VARIANT_BOOL, 0, no, none, none, true, nullptr);
    new (&p[3]) VXRPropertyInfoImpl(L"Width", L"Width", VXR_VARIANT_INT64, 0, zero, zero, maxSize,
                                    VXR_PROPERTY_ACCESS_READ, nullptr);
    new (&p[4]) VXRPropertyInfoImpl(L"Height", L"Height", VXR_VARIANT_INT64, 0, zero, zero, maxSize,
                                    VXR_PROPERTY_ACCESS_READ, nullptr);
}

typedef VXRPropertyTable_T<VXRVideoStreamParserImpl, VXRVideoStreamParserImpl::kPropertyCount> PropertyTable;

// A null name never matches.
bool SameName(const wchar_t* pName, const wchar_t* pExpected) {
    return pName != nullptr && std::wcscmp(pName, pExpected) == 0;
}

}  // namespace

VXRVideoStreamParserImpl::VXRVideoStreamParserImpl(VXRContext* pContext)
    : m_pContext(pContext), m_codecId(0), m_bRepeat(false), m_lastPts(0), m_lastDuration(0) {
    // A table that could not be built for want of memory is refused: the creation answers out of memory.
    if (RegisterProperties(PropertyTable::Get(&BuildPropertyTable), PropertyTable::Count()) != VXR_OK) {
        throw std::bad_alloc();
    }
}

VXRVideoStreamParserImpl::~VXRVideoStreamParserImpl() {
    // Outputs first, then the engine that made them.
    m_outputQueue.clear();
    m_pEngine.Reset();
}

VXR_RESULT VXRVideoStreamParserImpl::CreateEngine(int32_t codecId, VXRVideoParserEngine** ppEngine) {
    VXR_CHECK_POINTER(ppEngine, kScope);
    VXRVideoParserEngine* pEngine = nullptr;
    // Only MPEG2 is always built. Any other id whose VXR_VSP_HAS_ flag is not defined falls to the
    // default and answers VXR_CODEC_NOT_SUPPORTED.
    switch (codecId) {
        case VXR_CODEC_MPEG2:
            pEngine = new (std::nothrow) VXRMPEG2Parser(m_pContext);
            break;
#if defined(VXR_VSP_HAS_MPEG4)
        case VXR_CODEC_MPEG4:
            pEngine = new (std::nothrow) VXRMPEG4Parser(m_pContext);
            break;
#endif
#if defined(VXR_VSP_HAS_WMV)
        case VXR_CODEC_WMV3:
            pEngine = new (std::nothrow) WMVParser(m_pContext);
            break;
#endif
#if defined(VXR_VSP_HAS_VC1)
        case VXR_CODEC_VC1:
            pEngine = new (std::nothrow) VXRVC1Parser(m_pContext);
            break;
#endif
#if defined(VXR_VSP_HAS_H264)
        case VXR_CODEC_H264:
            pEngine = new (std::nothrow) VXRh264Parser(m_pContext, false);
            break;
        case VXR_CODEC_H264MVC:
            pEngine = new (std::nothrow) VXRh264Parser(m_pContext, true);
            break;
#endif
#if defined(VXR_VSP_HAS_MJPEG)
        case VXR_CODEC_MJPEG:
            pEngine = new (std::nothrow) VXRMJPEGParser(m_pContext);
            break;
#endif
        default:
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"CreateEngine() - no parser for codec id %d", codecId);
            return VXR_CODEC_NOT_SUPPORTED;
    }
    VXR_CHECK_RETURN_MSG(pEngine != NULL, kScope, VXR_OUT_OF_MEMORY, L"CreateEngine() - out of memory");
    // The one reference taken here passes to the caller, and Init adopts it with Attach without
    // acquiring again.
    pEngine->Acquire();
    *ppEngine = pEngine;
    return VXR_OK;
}

VXR_RESULT VXRVideoStreamParserImpl::Init(VXR_SURFACE_FORMAT /*format*/, int32_t width, int32_t height) try {
    // Any earlier engine is dropped first, so calling Init again replaces the engine rather than
    // adding one.
    Terminate();

    VXRVideoParserEngine* pEngine = nullptr;
    const VXR_RESULT created = CreateEngine(m_codecId, &pEngine);
    if (created != VXR_OK) {
        return created;
    }
    m_pEngine.Attach(pEngine);
    // Set before the engine's Init, so the engine knows before it parses anything.
    if (m_bReuseRecords) {
        m_pEngine->ReuseRecords();
    }
    // An engine without the memory for its buffers or for the extra data would drop every input.
    VXR_RESULT result = m_pEngine->Init(width, height);
    // Only out of memory from the engine's Init fails Init. Any other engine answer is ignored.
    VXR_CHECK_RETURN_MSG(result != VXR_OUT_OF_MEMORY, kScope, VXR_OUT_OF_MEMORY,
                         L"Init() - parser engine out of memory");

    VXRVariant extraData;
    if (GetProperty(L"ExtraData", static_cast<VXRVariantStruct*>(&extraData)) == VXR_OK &&
        extraData.ToInterface() != nullptr) {
        // The adapted pointer may be null when the property is not a buffer. The engine then
        // answers with an error that Init ignores unless it is out of memory.
        VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(extraData.ToInterface());
        result = m_pEngine->ProcessExtraData(pBuffer.GetPtr());
        VXR_CHECK_RETURN_MSG(result != VXR_OUT_OF_MEMORY, kScope, VXR_OUT_OF_MEMORY,
                             L"Init() - extra data could not be read for want of memory");
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoStreamParserImpl::Reinit(int32_t /*width*/, int32_t /*height*/) { return VXR_OK; }

VXR_RESULT VXRVideoStreamParserImpl::Terminate() try {
    // The output queue is left alone, so outputs made before Terminate can still be taken.
    m_pEngine.Reset();
    m_bRepeat = false;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoStreamParserImpl::Drain() { return VXR_OK; }

VXR_RESULT VXRVideoStreamParserImpl::Flush() try {
    // The engine lets go of an input kept for repeat calls, so a caller may release it now.
    if (m_pEngine != nullptr) {
        m_pEngine->DropPendingInput();
    }
    m_bRepeat = false;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoStreamParserImpl::SubmitInput(VXRData* pData) try {
    bool bEOF = false;
    VXR_CHECK_RESULT_MSG(GetProperty(L"EOF", &bEOF), kScope, L"SubmitInput() GetProperty failed");

    // A null input is accepted only on a repeat call. While "EOF" is set, nothing is checked and
    // the answer is VXR_EOF.
    if (!m_bRepeat && !bEOF) {
        VXR_CHECK_RETURN_MSG(pData != NULL, kScope, VXR_EOF, L"SubmitInput() pData == NULL while !m_bRepeat");
        VXRInterfacePtr_TAdapted<VXRBuffer> pInBuf(pData);
        VXR_CHECK_RETURN_MSG(pInBuf != NULL, kScope, VXR_NO_INTERFACE,
                             L"Could not get buffer interface from data object");
    }
    if (bEOF) {
        return VXR_EOF;
    }

    bool bRepeat = false;
    VXR_RESULT parsed = VXR_OK;
    if (m_pEngine != nullptr) {
        VXRInterfacePtr_T<VXRData> pOutput;
        parsed = m_pEngine->ParseBuffer(pData, &pOutput);
        bRepeat = parsed == VXR_REPEAT;
        if (pOutput != nullptr) {
            // Outputs of a repeat call (null input) take the previous input's time and duration.
            int64_t pts = m_lastPts;
            int64_t duration = m_lastDuration;
            if (pData != nullptr) {
                pts = pData->GetPts();
                duration = pData->GetDuration();
                // A zero duration becomes the gap from the last time: a time of 4000 after 3000
                // gives 1000. The first such input, with a last time of 0, gets its own time as
                // its duration.
                if (duration == 0) {
                    duration = pts - m_lastPts;
                }
            }
            m_lastPts = pts;
            m_lastDuration = duration;
            pOutput->SetPts(pts);
            pOutput->SetDuration(duration);

            if (pData != nullptr) {
                VXRInterfacePtr_TAdapted<VXRPropertyStorage> pInputProperties(pData);
                if (pInputProperties != nullptr) {
                    // A picture without its input's properties is lost, as one the engine could not parse.
                    const VXR_RESULT copied = pInputProperties->CopyTo(pOutput.GetPtr(), false);
                    if (copied == VXR_OUT_OF_MEMORY) {
                        // Before returning, the engine's kept input and the repeat state are
                        // dropped, so the next call starts fresh, and the output is not queued.
                        m_pEngine->DropPendingInput();
                        m_bRepeat = false;
                        VXR_CHECK_RESULT_MSG(copied, kScope,
                                             L"SubmitInput() - the input's properties could not be copied");
                    }
                }
            }
            m_outputQueue.push_back(pOutput);
        }
    }
    // Stored after the out-of-memory return above, so a later out-of-memory answer from the engine
    // still leaves the engine's repeat state in place.
    m_bRepeat = bRepeat;
    // A picture that could not be parsed for want of memory is lost: the input answers so.
    VXR_CHECK_RETURN_MSG(parsed != VXR_OUT_OF_MEMORY, kScope, VXR_OUT_OF_MEMORY,
                         L"SubmitInput() - a picture could not be parsed for want of memory");
    // One MJPEG input is one picture: a refused one is answered, not lost. The other engines'
    // errors concern a part of an input that may hold more pictures.
    if (m_codecId == VXR_CODEC_MJPEG && parsed != VXR_OK && !bRepeat) {
        VXR_CHECK_RESULT_MSG(parsed, kScope, L"SubmitInput() - MJPEG picture refused by the parser");
    }
    // Engine failures other than out of memory, and MJPEG refusals, answer VXR_OK with nothing
    // queued.
    return bRepeat ? VXR_REPEAT : VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoStreamParserImpl::QueryOutput(VXRData** ppData) try {
    VXR_CHECK_POINTER(ppData, kScope);
    if (m_outputQueue.empty()) {
        return VXR_OK;
    }
    *ppData = m_outputQueue.front().Detach();
    m_outputQueue.pop_front();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXRContext* VXRVideoStreamParserImpl::GetContext() { return m_pContext; }

VXR_RESULT VXRVideoStreamParserImpl::SetOutputDataCallback(VXROutputDataCallback* /*callback*/) {
    return VXR_NOT_IMPLEMENTED;
}

VXR_RESULT VXRVideoStreamParserImpl::GetProperty(const wchar_t* pName, VXRVariantStruct* pValue) const try {
    // Width and Height are answered live from the engine. Every other name goes to the stored
    // properties.
    const bool bWidth = SameName(pName, L"Width");
    if (bWidth || SameName(pName, L"Height")) {
        if (m_pEngine == nullptr) {
            return VXR_NOT_INITIALIZED;
        }
        VXR_CHECK_POINTER(pValue, kScope);
        // The engine's value as it stands; the WMV engine, for one, answers -1 while its size is
        // 0.
        return VXRVariantAssignInt64(pValue, bWidth ? m_pEngine->GetWidth() : m_pEngine->GetHeight());
    }
    return VXRComponentBase::GetProperty(pName, pValue);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

void VXRVideoStreamParserImpl::OnPropertyChanged(const wchar_t* /*pName*/) {
    int64_t codecId = 0;
    // The cached id takes effect only at the next Init; an engine already made keeps its codec.
    if (GetProperty(L"CodecId", &codecId) == VXR_OK) {
        m_codecId = static_cast<int32_t>(codecId);
    }
}

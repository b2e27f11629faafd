// The hardware video decoder component. It owns a stream parser component, which cuts the
// compressed stream into parsed-picture records, and one decode engine, which owns the surface
// pool and drives the graphics driver; it hands the engine each record in a fixed order of calls
// and hands out the engine's ready surfaces with their time stamps.
//
// Input formats 10 (one picture's ready-made DXVA buffers per input) and 11 (one parsed-picture
// record per input) bypass the parser and need the picture size at Init.
//
// The component is also its own capability object. It takes no lock: the engine's lock guards
// the pool, also against outputs released on other threads.
#pragma once

#include <deque>
#include <memory>

#include "decodeengine.h"
#include "decodeenginefactory.h"
#include "vxr/component.h"
#include "vxr/performance.h"

// One pending time stamp (timestamp modes 1 and 2).
struct PtsData {
    int64_t pts;
    int64_t duration;
    int32_t frameType;
};

// The decode information of one output ("decode_data_id").
class DecodeData : public vxr::VXRInterfaceImpl<vxr::VXRInterface> {
public:
    DecodeData(int32_t pictureType, int32_t decodeNumber, int32_t structure, int64_t pictureOrder)
        : m_pictureType(pictureType),
          m_decodeNumber(decodeNumber),
          m_structure(structure),
          m_pictureOrder(pictureOrder) {}

    int32_t PictureType() const { return m_pictureType; }  // 1 I, 2 P, 3 B
    int32_t DecodeNumber() const { return m_decodeNumber; }
    int32_t Structure() const { return m_structure; }
    int64_t PictureOrder() const { return m_pictureOrder; }

private:
    int32_t m_pictureType;
    int32_t m_decodeNumber;
    int32_t m_structure;
    int64_t m_pictureOrder;
};

class VXRDecoderHBKImpl : public vxr::VXRPerformanceCounted,
                          public vxr::VXRComponentBase,
                          public vxr::VXRDecoderCapsPrivate {
public:
    // The context is kept without a reference: the application keeps it alive.
    VXRDecoderHBKImpl(vxr::VXRContext* pContext, int32_t codecId);
    ~VXRDecoderHBKImpl() override;

    // Answers VXRInterface, VXRComponent, VXRDecoderCaps, VXRDecoderCapsPrivate and
    // VXRPropertyStorageEx.
    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // ---- VXRComponent ----
    VXR_RESULT Init(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    // VXR_NOT_INITIALIZED before an engine exists.
    VXR_RESULT Reinit(int32_t width, int32_t height) override;
    VXR_RESULT Terminate() override;
    VXR_RESULT Drain() override;
    // Frees every pool entry and forgets the pending time stamps and a picture kept for later.
    VXR_RESULT Flush() override;
    // VXR_OK, VXR_REPEAT never (repeats are run inside), VXR_EOF without an engine,
    // VXR_DECODER_NO_FREE_SURFACES when the pool is full (submit the same input again after
    // releasing outputs: a picture already parsed is kept and decoded first, and an input
    // already parsed is not parsed again), VXR_RESOLUTION_CHANGED, or a failure.
    VXR_RESULT SubmitInput(vxr::VXRData* pData) override;
    // VXR_NOT_INITIALIZED before an engine exists.
    VXR_RESULT QueryOutput(vxr::VXRData** ppData) override;
    vxr::VXRContext* GetContext() override { return m_pContext; }
    VXR_RESULT SetOutputDataCallback(vxr::VXROutputDataCallback* callback) override;

    // ---- property storage ----
    // "ExtraData" and "EOF" are taken without being stored.
    VXR_RESULT SetProperty(const wchar_t* pName, vxr::VXRVariantStruct value) override;
    void OnPropertyChanged(const wchar_t* pName) override;
    using vxr::VXRComponentBase::GetProperty;
    using vxr::VXRComponentBase::SetProperty;

    // ---- caps ----
    int32_t GetSupportState() override { return m_supportState; }
    VXR_RESULT GetInputCaps(vxr::VXRIOCaps** ppCaps) override;
    VXR_RESULT GetOutputCaps(vxr::VXRIOCaps** ppCaps) override;
    VXR_RESULT QueryDecoderCaps() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT InitCaps() override;

    static constexpr uint32_t kPropertyCount = 20;

private:
    VXRDecoderHBKImpl(const VXRDecoderHBKImpl&) = delete;
    VXRDecoderHBKImpl& operator=(const VXRDecoderHBKImpl&) = delete;

    VXR_RESULT InitContext();
    VXR_RESULT ReinitContext();
    VXR_RESULT UpdateDPBSize();
    VXR_RESULT TerminateContext();
    int32_t GetDataSlot();
    void SetCurrentSize();
    VXR_RESULT CreateEngine();

    // The parse-and-decode loop from one pass onwards: pChainInput is the input being parsed,
    // pInput the first pass's input (null on a repeat), pKept a picture parsed earlier that goes
    // first (keptFromInput: it came from the pass that had the input); failed: the failure of an
    // earlier picture of the input, which stays the input's answer.
    VXR_RESULT RunPasses(vxr::VXRData* pChainInput, vxr::VXRData* pInput, bool repeat, vxr::VXRData* pKept,
                         bool keptFromInput, VXR_RESULT failed);
    // The size check of a pass with an input; *pStop when the pass ends with *pStopResult.
    VXR_RESULT CheckSize(bool* pStop, VXR_RESULT* pStopResult);
    void ForgetKept();
    VXR_RESULT DecodeFrame(vxr::VXRData* pParsedPicture);
    VXR_RESULT SendNextReadyFrameForRendering(vxr::VXRData** ppOutput, bool draining);
    // The frame duration of the frame rate, 0 when unknown or too long for 64 bits.
    int64_t FrameDuration() const;

    vxr::VXRContext* m_pContext;
    vxr::VXRInterfacePtr_T<VXRDecodeEngine> m_pDecodeEngine;
    vxr::VXRInterfacePtr_T<vxr::VXROutputDataCallback> m_pOutputDataCallback;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_allocWidth = 0;
    int32_t m_allocHeight = 0;
    int32_t m_engineType = 0;
    int32_t m_codec = 0;
    // From the engine Init makes until Terminate: properties without the runtime-write bit
    // keep their values.
    bool m_initialized = false;
    int32_t m_mvcType = 0;
    int32_t m_mpeg4Type = 1;
    vxr::VXRInterfacePtr_T<vxr::VXRComponent> m_pParser;
    // The parser's "EOF" was set to false; nothing sets it otherwise, so once is enough.
    bool m_parserEOFCleared = false;
    int32_t m_dataSlot = 0;
    double m_frameRate = 0.0;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pExtraData;
    bool m_draining = false;
    bool m_decodeDataEnabled = false;
    bool m_surfaceCopy = false;
    int32_t m_timestampMode = 0;
    std::deque<PtsData, vxr::vxr_allocator<PtsData>> m_pendingPts;
    int64_t m_lastPts = 0;
    int64_t m_lastDuration = 0;
    std::unique_ptr<VXRDecodeCapsProbe> m_pEngineCaps;
    int32_t m_supportState = -1;
    int32_t m_maxWidth = -1;
    int32_t m_maxHeight = -1;

    // A parsed picture no pool entry could take, the input it came from, whether the parser
    // still holds more pictures of it, and the failure of an earlier picture of that input.
    vxr::VXRInterfacePtr_T<vxr::VXRData> m_pKeptPicture;
    vxr::VXRInterfacePtr_T<vxr::VXRData> m_pKeptInput;
    bool m_keptRepeat = false;
    bool m_keptFromInput = false;
    VXR_RESULT m_keptFailure = VXR_OK;
};

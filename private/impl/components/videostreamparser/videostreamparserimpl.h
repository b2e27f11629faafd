// The stream parser component: splits a compressed video elementary stream into pictures.
//
// Every input buffer goes to one codec parser engine, chosen by the "CodecId" property when
// the component is initialised; every parsed-picture record the engine produces (one host
// buffer per picture) is stamped with a presentation time and a duration, given the input's
// properties and queued for QueryOutput. An answer of VXR_REPEAT asks the caller to submit
// again without input until the engine has handed out everything it holds.
//
// Properties: "CodecId" (engine selection, read at Init), "ExtraData" (codec extra data
// handed to the engine at Init), "EOF" (while true, inputs are refused with VXR_EOF), and
// the read-only "Width" and "Height" answered by the engine.
//
// No lock: one caller drives a component at a time, on its own thread.
#pragma once

#include <deque>

#include "videoparserengine.h"
#include "vxr/component.h"
#include "vxr/performance.h"

class VXRVideoStreamParserImpl : public vxr::VXRComponentBase, public vxr::VXRPerformanceCounted {
public:
    // The context is kept without a reference; the engines allocate their outputs from it.
    explicit VXRVideoStreamParserImpl(vxr::VXRContext* pContext);
    ~VXRVideoStreamParserImpl() override;

    // ---- VXRComponent ----
    // Creates the engine of the cached codec id (the format is ignored) and hands it the
    // size and the extra data; VXR_CODEC_NOT_SUPPORTED for an id without an engine.
    VXR_RESULT Init(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VXR_RESULT Reinit(int32_t width, int32_t height) override;
    // Drops the engine and the repeat state; queued outputs stay retrievable.
    VXR_RESULT Terminate() override;
    VXR_RESULT Drain() override;
    // Drops the repeat state and the input the engine kept for it; queued outputs and what the
    // engine learned from the stream stay.
    VXR_RESULT Flush() override;
    // VXR_OK, VXR_REPEAT (call again with a null input), VXR_EOF ("EOF" set, or a null input
    // that is not a repeat call), VXR_NO_INTERFACE (not a buffer), or the error of reading
    // "EOF". Errors of the engine are not passed on: a failed parse queues nothing.
    VXR_RESULT SubmitInput(vxr::VXRData* pData) override;
    // The oldest queued output with one reference for the caller; an empty queue answers
    // VXR_OK and leaves *ppData untouched.
    VXR_RESULT QueryOutput(vxr::VXRData** ppData) override;
    vxr::VXRContext* GetContext() override;
    VXR_RESULT SetOutputDataCallback(vxr::VXROutputDataCallback* callback) override;

    // ---- property storage ----
    // "Width" and "Height" come from the engine (VXR_NOT_INITIALIZED without one).
    VXR_RESULT GetProperty(const wchar_t* pName, vxr::VXRVariantStruct* pValue) const override;
    // Refreshes the cached codec id after every stored change.
    void OnPropertyChanged(const wchar_t* pName) override;

    using vxr::VXRComponentBase::GetProperty;
    using vxr::VXRComponentBase::SetProperty;

    // For a caller that only reads the records, never hands them on and lets go of each before
    // the next input: the engine made at the next Init may fill its last record again instead of
    // a new one.
    void ReuseRecords() { m_bReuseRecords = true; }

    // Number of entries of the component's property table.
    static constexpr uint32_t kPropertyCount = 5;

protected:
    // Engine selection: the engine for the codec id, acquired once into *ppEngine, or
    // VXR_CODEC_NOT_SUPPORTED (nothing stored) for an id without one.
    virtual VXR_RESULT CreateEngine(int32_t codecId, VXRVideoParserEngine** ppEngine);

    VXRVideoParserEngine* Engine() const { return m_pEngine.GetPtr(); }

private:
    VXRVideoStreamParserImpl(const VXRVideoStreamParserImpl&) = delete;
    VXRVideoStreamParserImpl& operator=(const VXRVideoStreamParserImpl&) = delete;

    vxr::VXRContext* m_pContext;
    vxr::VXRInterfacePtr_T<VXRVideoParserEngine> m_pEngine;
    int32_t m_codecId;
    bool m_bRepeat;
    bool m_bReuseRecords = false;
    int64_t m_lastPts;
    int64_t m_lastDuration;
    std::deque<vxr::VXRInterfacePtr_T<vxr::VXRData>> m_outputQueue;
};

// The encoder's life cycle: Init, Reinit, Drain, Flush, SubmitInput and QueryOutput, the
// end-of-stream request and the reconfiguration that runs before each picture.
#include "encoderrqnimpl.h"

#include <cstring>
#include <memory>
#include <utility>

#include "configexchange.h"
#include "encoderrqnpropertyset.h"
#include "encoderrqnpropertytables.h"
#include "encoderrqnscope.h"
#include "extradata.h"
#include "oztclient.h"
#include "vxr/check.h"
#include "vxr/os.h"
#include "vxr/scopeguard.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Drain submits the end of stream up to 100 times while the driver queue is full, sleeping 10 ms
// between tries. That is about one second before VXR_INPUT_FULL is passed on.
constexpr uint32_t kDrainTries = 100;
constexpr uint32_t kDrainWaitMs = 10;

}  // namespace

VXR_RESULT VXREncoderRQNImpl::Init(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) try {
    // A second Init before Terminate is refused without touching the running encoder.
    VXR_CHECK_RETURN_MSG(!m_isInitialized, kEncoderRQNScope, VXR_ALREADY_INITIALIZED,
                         L"Init() - Encoder component was already initialized!");
    // A failed Init, also one that ran out of memory, leaves no driver encoder or converter.
    VXRScopeGuard_T terminate([this] { Terminate(); });
    VXRInterfacePtr_T<VXRPerformanceCounter> pCounter;
    // A fresh counter is made for each Init, and Terminate detaches it again.
    VXRPerformanceMonitor::Get().CreateCounter(L"VXREncoderRQNImpl", &pCounter);
    SetPerformanceCounter(pCounter);
    const VXR_RESULT result = InitInternal(format, width, height);
    // Returning with the guard armed runs Terminate, which also detaches the counter set above.
    if (result != VXR_OK) return result;
    terminate.Dismiss();
    m_isInitialized = true;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::InitInternal(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) {
    // Size and scan type are checked while nothing is open. m_isInitialized is still false, so
    // ValidateProperty lets "Width" and "Height" through even when they are not runtime-writable.
    VXR_RESULT result = SetPictureSize(width, height);
    if (result != VXR_OK) return result;
    result = CheckScanType();
    if (result != VXR_OK) return result;
    VXR_CHECK_RESULT_MSG(InitOztService(), kEncoderRQNScope, L"Init() - Failed to init the OZT service");
    // Stored values go into m_config before CreateEncoder, so the create record is built from
    // them.
    VXR_CHECK_RESULT(PushPropertiesToConfig(), kEncoderRQNScope);
    VXR_CHECK_RESULT_MSG(CreateEncoder(), kEncoderRQNScope, L"Init() - Failed to create the OZT encoder");
    VXR_CHECK_RESULT_MSG(ConstructConverter(format, width, height), kEncoderRQNScope,
                         L"Init() - Failed to create converter");

    // Changes the driver encoder's state before its config is read back; a driver refusal fails
    // Init.
    _OZT_VALUE_REQUEST stateRequest = {sizeof(stateRequest), 0, 1, 0};
    _OZT_RESPONSE stateResponse = {sizeof(stateResponse), 0};
    const OZT_STATUS oztStatus = ozt_set_encoder_state(m_hOztEncoder, &stateRequest, &stateResponse);
    VXR_CHECK_RETURN_MSG(oztStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(oztStatus, VXR_FAIL),
                         L"Init() - Could not change encoder state");

    // GetEncodeConfig overwrites m_config with the driver's values. The stored properties are
    // therefore pushed a second time so that they win before SendConfig.
    VXR_CHECK_RESULT_MSG(GetEncodeConfig(m_hOztEncoder, &m_config, m_codecId, m_deviceCaps), kEncoderRQNScope,
                         L"Init() - Failed to get the default encode config");
    VXR_CHECK_RESULT(PushPropertiesToConfig(), kEncoderRQNScope);
    VXR_CHECK_RESULT_MSG(SendConfig(m_hOztEncoder, &m_config, m_codecId), kEncoderRQNScope,
                         L"Init() - Failed to set the new encode config");
    // Both flags start equal, so CheckAndUpdateConfig sees no scan-type change on the first
    // picture.
    m_bInterlaced = m_config.createAvc.scanType == 1;
    m_bInterlacedApplied = m_bInterlaced;

    m_pExtraData.Reset();
    // A stream without its parameter sets cannot be decoded: no "ExtraData", no Init.
    VXR_CHECK_RESULT_MSG(OutOfMemoryOnly(BuildExtraData(m_config, m_pContext, &m_pExtraData)), kEncoderRQNScope,
                         L"Init() - Failed to build the extra data");
    if (m_pExtraData) {
        // Stored while m_isInitialized is still false, because "ExtraData" is refused once the
        // component is initialised.
        VXR_CHECK_RESULT(OutOfMemoryOnly(SetPrivateProperty(
                             L"ExtraData", VXRVariant(static_cast<VXRInterface*>(m_pExtraData.GetPtr())))),
                         kEncoderRQNScope);
    }
    // The blocks just sent count as applied, so the first picture sends no config.
    m_config.ClearDirty();
    m_isInitialized = true;
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::Reinit(int32_t width, int32_t height) try {
    // Takes no lock and touches no driver. It stores the size and marks the re-initialisation,
    // which the next SubmitInput applies through CheckAndUpdateConfig.
    const VXR_RESULT result = SetPictureSize(width, height);
    if (result != VXR_OK) return result;
    m_config.reinitPending = true;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::SetPictureSize(int32_t width, int32_t height) {
    // A set without properties (a device without the mode) has no size to store.
    if (!m_pPropertySet->HasEncoderProperty(L"Width")) return VXR_OK;
    // Both dimensions are validated before either is stored: a refused size changes nothing.
    const VXRVariant widthValue(static_cast<long long>(width));
    const VXRVariant heightValue(static_cast<long long>(height));
    VXRVariant validated;
    // The same variant receives both validated values. Only the results are used; the stores below
    // pass the caller's values.
    VXR_RESULT result = ValidateProperty(L"Width", widthValue, &validated);
    if (result == VXR_OK) result = ValidateProperty(L"Height", heightValue, &validated);
    VXR_CHECK_RESULT_MSG(result, kEncoderRQNScope, L"Picture size %dx%d refused", width, height);
    // Each dimension goes through the public SetProperty path, with its lock, name resolution and
    // combination check.
    VXR_CHECK_RESULT(SetProperty(L"Width", widthValue), kEncoderRQNScope);
    VXR_CHECK_RESULT(SetProperty(L"Height", heightValue), kEncoderRQNScope);
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::CheckScanType() {
    VXRVariant profile;
    VXRVariant scanType;
    GetPrivateProperty(L"Profile", &profile);
    GetPrivateProperty(L"ScanType", &scanType);
    bool frameOnly = false;
    // frameOnly becomes true when the stored profile equals any entry of kFrameOnlyProfiles; only
    // then is a "ScanType" of 1 refused.
    for (int32_t frameOnlyProfile : kFrameOnlyProfiles) frameOnly = frameOnly || profile.ToInt64() == frameOnlyProfile;
    VXR_CHECK_RETURN_MSG(!(frameOnly && scanType.ToInt64() == 1), kEncoderRQNScope, VXR_INVALID_ARG,
                         L"Init() - \"Profile\" %lld codes frame pictures only: \"ScanType\" 1 (interlaced) refused",
                         static_cast<long long>(profile.ToInt64()));
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::Flush() try {
    // Width and height are read before Terminate, so Init rebuilds the stream at the current size
    // with m_inputFormat. Queued pictures, a held output and an accepted end of stream are
    // dropped.
    int32_t width = 0;
    int32_t height = 0;
    GetProperty(L"Width", &width);
    GetProperty(L"Height", &height);
    Terminate();
    // A failed Init leaves the component terminated.
    return Init(m_inputFormat, width, height);
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::Drain() try {
    // Before Init there is no driver encoder, and an end of stream accepted now would outlive
    // the Init that follows.
    VXR_CHECK_RETURN_MSG(m_isInitialized, kEncoderRQNScope, VXR_NOT_INITIALIZED, L"Drain() - Encoder not initialized");
    // Starts at VXR_INPUT_FULL, so that this is the answer when every try finds the queue full.
    VXR_RESULT result = VXR_INPUT_FULL;
    for (uint32_t attempt = 0; attempt < kDrainTries; ++attempt) {
        result = SubmitEndOfStream(true);
        if (result != VXR_INPUT_FULL) break;
        vxr_sleep(kDrainWaitMs);
    }
    return result;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::SubmitEndOfStream(bool setEof) {
    // With setEof false, as the reconfiguration calls it, the driver finishes the stream but the
    // component's input stays open.
    VXRLock lock(&m_sync, 0xFFFFFFFF);
    // In the scalable mode nothing is sent to the driver; only the flag is set when asked.
    if (m_config.mode == static_cast<int32_t>(OZT_MODE_SVC)) {
        if (setEof) m_bEof = true;
        return VXR_OK;
    }
    // Once the end of input is accepted, a further request sends nothing and succeeds.
    if (m_bEof) return VXR_OK;
    _OZT_PICTURE picture = {};
    picture.size = sizeof(picture);
    // A lone picture item carrying no surface, marked both end of stream and end of sequence.
    picture.flags = OZT_PICTURE_FLAG_END_OF_STREAM | OZT_PICTURE_FLAG_END_OF_SEQUENCE;
    picture.pictureStructure = 1;
    picture.endOfSequence = 1;
    picture.endOfStream = 1;
    _OZT_ENCODE_ITEM item = {OZT_ITEM_PICTURE, &picture};
    _OZT_LIST_REQUEST request = {sizeof(request), 0, 1, &item, 0};
    _OZT_ENCODE_RESPONSE response = {sizeof(response), 0, 0};
    const OZT_STATUS oztStatus = ozt_encode(m_hOztEncoder, &request, &response);
    // A full queue answers VXR_INPUT_FULL with m_bEof unchanged, so Drain can try again.
    if (oztStatus == OZT_STATUS_QUEUE_FULL) return VXR_INPUT_FULL;
    VXR_CHECK_RETURN_MSG(oztStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(oztStatus, VXR_FAIL),
                         L"SubmitInput() Failed to execute Encode() = 0x%08X", oztStatus);
    if (setEof) m_bEof = true;
    return VXR_OK;
}

// Works in two locked phases around the conversion, so m_sync is not held while converting.
// Between the phases a Drain may set m_bEof.
VXR_RESULT VXREncoderRQNImpl::SubmitInput(VXRData* pInput) try {
    VXRPerformanceSection section(Section(L"SubmitInput"), L"SubmitInput");
    VXR_CHECK_RETURN_MSG(pInput != NULL, kEncoderRQNScope, VXR_INVALID_ARG, L"SubmitInput() - Invalid param");
    VXR_CHECK_RETURN_MSG(m_isInitialized == true, kEncoderRQNScope, VXR_NOT_INITIALIZED,
                         L"Encoder did not initializaed");
    {
        VXRLock lock(&m_sync, 0xFFFFFFFF);
        // After an accepted Drain, input is refused with VXR_EOF until Flush or Terminate.
        if (m_bEof) return VXR_EOF;
        // May answer VXR_INPUT_FULL while a re-initialisation waits for the outputs of earlier
        // pictures.
        const VXR_RESULT result = CheckAndUpdateConfig();
        if (result != VXR_OK) return result;
    }

    VXRInterfacePtr_T<VXRData> pSurface;
    {
        // An input that is not a surface is VXR_INVALID_DATA_TYPE.
        VXRInterfacePtr_TAdapted<VXRSurface> pInputSurface(pInput);
        VXR_CHECK_RETURN_MSG(pInputSurface != NULL, kEncoderRQNScope, VXR_INVALID_DATA_TYPE,
                             L"SubmitInput() - input is not a surface");
        // NV12 goes to the driver as it is; any other format needs the converter made at Init.
        if (pInputSurface->GetFormat() == VXR_SURFACE_NV12) {
            pSurface = pInput;
        } else {
            VXR_CHECK_RETURN_MSG(m_pConverter != NULL, kEncoderRQNScope, VXR_SURFACE_FORMAT_NOT_SUPPORTED,
                                 L"SubmitInput() - input format %d without a converter",
                                 static_cast<int>(pInputSurface->GetFormat()));
            const VXR_RESULT result = ConvertInput(pInput, std::addressof(pSurface));
            if (result != VXR_OK) return result;
        }
    }

    VXRLock lock(&m_sync, 0xFFFFFFFF);
    // Checked on the surface that goes to the driver, which is the converted one for a non-NV12
    // input.
    VXR_RESULT result = CheckResoultion(pSurface);
    if (result != VXR_OK) return result;
    {
        VXRPerformanceSection readSection(Section(L"BufferReadParams"), L"BufferReadParams");
        // The frame set reads this input's own properties after CheckAndUpdateConfig has run.
        result = m_pFramePropertySet->ReadFrameProperties(pInput);
    }
    if (result != VXR_OK) return result;
    // A copy of the configured picture, so settings made for this picture leave m_config.picture
    // unchanged.
    _OZT_PICTURE picture = m_config.picture;
    picture.pictureStructure = 1;
    // What the output needs of this input is made before the driver takes the picture: once it
    // has taken it, nothing is left to allocate.
    BufferQueue::node_type queued;
    // A failure here returns before the driver is involved and keeps the converted surface for a
    // retry.
    result = BufferQueue_Prepare(pSurface, &queued);
    if (result != VXR_OK) return result;
    _OZT_ENCODE_ITEM items[2] = {};
    // The surface record is freed also when the call leaves through an exception.
    VXRScopeGuard_T freeRecord([this, &items] {
        if (m_engineType == OZT_DEVICE_DX11) delete static_cast<_OZT_SURFACE_DX11*>(items[0].data);
    });
    // Fills the driver's surface record for items[0]; on failure FreeOztBuffer releases what was
    // attached.
    result = AttachVxrBuffer(&items[0], pSurface);
    if (result != VXR_OK) {
        FreeOztBuffer(&items[0]);
        VXR_TRACE(VXR_TRACE_ERROR, kEncoderRQNScope, L"SubmitInput() AttachVxrBuffer() failed");
        return result;
    }
    items[1].type = OZT_ITEM_PICTURE;
    items[1].data = &picture;
    // Two items go in one call: the surface, then the picture parameters.
    _OZT_LIST_REQUEST request = {sizeof(request), 0, 2, items, 0};
    _OZT_ENCODE_RESPONSE response = {sizeof(response), 0, 0};
    // drained remembers an accepted Drain, so it can be restored if the driver refuses this
    // picture.
    const bool drained = m_bEof;
    if (m_bEof) m_bEof = false;  // a Drain ran between the two phases: this picture still goes
    OZT_STATUS oztStatus;
    {
        VXRPerformanceSection encodeSection(Section(L"OZTEncode"), L"OZTEncode");
        oztStatus = ozt_encode(m_hOztEncoder, &request, &response);
    }
    FreeOztBuffer(&items[0]);
    // A full driver queue answers VXR_INPUT_FULL with nothing queued. The caller submits the same
    // input again, and a converted surface is reused.
    if (oztStatus == OZT_STATUS_QUEUE_FULL) return VXR_INPUT_FULL;
    // A picture the driver did not take leaves the drain accepted.
    if (oztStatus != OZT_STATUS_OK) m_bEof = drained;
    VXR_CHECK_RETURN_MSG(oztStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(oztStatus, VXR_FAIL),
                         L"SubmitInput() Failed to execute Encode() = 0x%08X", oztStatus);
    // Keyed by the driver's buffer id, which the picture fetched by QueryOutput carries back.
    BufferQueue_Add(response.bufferId, std::move(queued));
    ++m_submittedCount;
    // The converted surface and its source are dropped only after the driver took the picture;
    // every earlier return keeps them for a retry.
    m_pConvertedSurface.Reset();
    m_pConvertedFrom.Reset();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

VXR_RESULT VXREncoderRQNImpl::QueryOutput(VXRData** ppData) try {
    VXRPerformanceSection section(Section(L"QueryOutput"), L"QueryOutput");
    VXRLock lock(&m_sync, 0xFFFFFFFF);
    VXR_CHECK_RETURN_MSG(ppData != NULL, kEncoderRQNScope, VXR_INVALID_ARG, L"QueryOutput() invalid param");
    *ppData = nullptr;
    // Example: with 5 submitted, 5 output and a Drain accepted, the answer is VXR_EOF; with 4
    // output, the driver is asked again.
    if (m_outputCount == m_submittedCount && m_bEof) return VXR_EOF;
    // Once every submitted picture has its output, the wait ends and the next SubmitInput can
    // re-initialise.
    if (m_bWaitingForOutputs && m_outputCount == m_submittedCount) m_bWaitingForOutputs = false;

    // A held picture is handed out before the driver is asked for another.
    if (!m_bOutputHeld) {
        m_heldOutputInfo = _OZT_OUTPUT_INFO();
        m_heldOutputInfo.size = sizeof(m_heldOutputInfo);
        m_heldOutput = _OZT_OUTPUT();
        m_heldOutput.size = sizeof(m_heldOutput);
        m_heldOutput.flags = OZT_OUTPUT_HAS_INFO;
        m_heldOutput.info = &m_heldOutputInfo;
        // Asks the driver for at most one output.
        _OZT_VALUE_REQUEST request = {sizeof(request), 0, 1, 0};
        _OZT_QUERY_OUTPUTS_RESPONSE response = {sizeof(response), 0, 0, &m_heldOutput};
        const OZT_STATUS oztStatus = ozt_query_outputs(m_hOztEncoder, &request, &response);
        VXR_CHECK_RETURN_MSG(oztStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(oztStatus, VXR_FAIL),
                             L"QueryOutput() Failed to execute QueryOutputs(). OZT error = 0x%08X", oztStatus);
        // When no output is ready yet the answer is VXR_REPEAT, with nothing held.
        if (response.count == 0) return VXR_REPEAT;
        m_bOutputHeld = true;
    }

    // Until the output goes to the caller the picture stays held: a call that runs out of memory,
    // also by an exception, leaves it for the next one. Any other failure drops it: its memory goes
    // back to the driver, and it no longer counts as submitted so that a drain still ends.
    VXRInterfacePtr_T<VXRData> pBuffer;
    const VXR_RESULT result = MakeOutput(&m_heldOutput, std::addressof(pBuffer));
    if (result == VXR_OUT_OF_MEMORY) return result;
    m_bOutputHeld = false;
    if (result != VXR_OK) {
        ReclaimOutputResource(&m_heldOutput);
        // Only a picture that was queued is taken off the submitted count.
        if (m_BufferQueue.erase(m_heldOutput.bufferId) != 0) --m_submittedCount;
        return result;
    }
    m_BufferQueue.erase(m_heldOutput.bufferId);
    ++m_outputCount;
    // The output holds its own copy of the bitstream: a failed reclaim is traced, and the
    // output still goes to the caller as a success. It is handed over last, so that nothing
    // after it can fail the call.
    VXR_ASSERT_MSG(ReclaimOutputResource(&m_heldOutput) == VXR_OK, kEncoderRQNScope,
                   L"QueryOutput() Failed to execute ReclaimOutputResource");
    *ppData = pBuffer.Detach();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)

// ---- reconfiguration ----

VXR_RESULT VXREncoderRQNImpl::ReinitOztEncoder() {
    // Needs an open encoder; before Init this is VXR_NOT_INITIALIZED.
    VXR_CHECK_RETURN_MSG(m_hOztEncoder != NULL, kEncoderRQNScope, VXR_NOT_INITIALIZED,
                         L"OZT encoder did not initialized");
    m_config.UpdateLtrEnable();
    void* pRecord = nullptr;
    // Here the mode alone picks the record, whereas CreateEncoder also checks the codec.
    if (m_config.mode == static_cast<int32_t>(OZT_MODE_AVC)) {
        pRecord = &m_config.reinitAvc;
    } else if (m_config.mode == static_cast<int32_t>(OZT_MODE_SVC)) {
        pRecord = &m_config.reinitSvc;
    } else {
        return VXR_INVALID_ARG;
    }
    _OZT_REINIT_REQUEST request = {sizeof(request), 0, static_cast<uint32_t>(m_config.mode), pRecord};
    _OZT_RESPONSE response = {sizeof(response), 0};
    const OZT_STATUS oztStatus = ozt_reinit_encoder(m_hOztEncoder, &request, &response);
    VXR_CHECK_RETURN_MSG(oztStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(oztStatus, VXR_ENCODER_NOT_PRESENT),
                         L"Failed to reinit encoder. OZT error = 0x%08X", oztStatus);
    // Example: a Reinit from 1280x720 to 1920x1080 initialises the converter again for 1920x1080
    // and records the new size; an unchanged size leaves the converter alone.
    if (m_config.width != m_inputWidth || m_config.height != m_inputHeight) {
        // The converter's size is taken only once it converts to it: a converter that could not be
        // initialised for want of memory is initialised again by the re-initialisation's retry.
        if (m_pConverter) {
            m_pConverter->Terminate();
            VXR_CHECK_RESULT(OutOfMemoryOnly(m_pConverter->Init(m_inputFormat, m_config.width, m_config.height)),
                             kEncoderRQNScope);
        }
        m_inputWidth = m_config.width;
        m_inputHeight = m_config.height;
    }
    return VXR_OK;
}

VXR_RESULT VXREncoderRQNImpl::CheckAndUpdateConfig() {
    VXRPerformanceSection section(Section(L"CheckAndUpdateConfig"), L"CheckAndUpdateConfig");
    // Read from the reinit record and compared with the scan type last applied.
    m_bInterlaced = m_config.reinitAvc.scanType == 1;
    if (m_bInterlaced != m_bInterlacedApplied) {
        // Before any picture the new scan type is simply taken. Mid-stream, the driver is told to
        // finish without closing input, a re-initialisation is marked, and input waits for the
        // outputs.
        if (m_submittedCount != 0) {
            const VXR_RESULT result = SubmitEndOfStream(false);
            if (result != VXR_OK) return result;
            m_config.reinitPending = true;
            m_bWaitingForOutputs = true;
        }
        m_bInterlacedApplied = m_bInterlaced;
    }
    // A pending re-initialisation with pictures still inside the driver first finishes the stream
    // and waits. Example: 3 submitted and 1 output means a wait.
    if (!m_bWaitingForOutputs && m_config.reinitPending && m_outputCount < m_submittedCount) {
        const VXR_RESULT result = SubmitEndOfStream(false);
        if (result != VXR_OK) return result;
        m_bWaitingForOutputs = true;
    }
    // Answers VXR_INPUT_FULL until QueryOutput ends the wait after the last output.
    if (m_bWaitingForOutputs) return VXR_INPUT_FULL;
    if (m_config.reinitPending) {
        const VXR_RESULT result = ReinitOztEncoder();
        // The three blocks are marked changed before the result is checked. After a
        // re-initialisation all of them are sent, and a failed one leaves them marked for the next
        // try.
        m_config.rateControlChanged = true;
        m_config.pictureControlChanged = true;
        m_config.motionEstimationChanged = true;
        VXR_CHECK_RESULT_MSG(result, kEncoderRQNScope, L"Failed to reinit encoder");
    }
    // Only changed blocks trigger SendConfig. A failure returns before ClearDirty, so the same
    // blocks are sent again with the next picture.
    if (m_config.rateControlChanged || m_config.pictureControlChanged || m_config.motionEstimationChanged) {
        VXR_CHECK_RESULT_MSG(SendConfig(m_hOztEncoder, &m_config, m_codecId), kEncoderRQNScope,
                             L"Failed to set new config");
    }
    m_config.ClearDirty();
    return VXR_OK;
}

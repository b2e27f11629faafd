// The hardware H.264 encoder component: hands NV12 surfaces (other formats through a video
// converter it owns) to the video-encoder driver and returns host buffers of H.264 bitstream.
//
// Its settings are described by two property sets: the codec set (plain or scalable H.264),
// whose descriptions the component registers, and the frame set, read from each input. The
// component is also its own capability object; its caps faces share its reference count.
//
// m_sync guards SubmitInput, QueryOutput, the end-of-stream request and the property
// overrides; Init, Reinit, Terminate, Flush and Prepare take no lock, so the caller must not
// run them while another thread is inside the locked operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "vxr/component.h"
#include "vxr/performance.h"
#include "vxr/sync.h"

#include "devicecaps.h"
#include "encodeconfig.h"

class EncoderRQNPropertySet;

// A step whose other failures are not looked at still passes on VXR_OUT_OF_MEMORY.
inline VXR_RESULT OutOfMemoryOnly(VXR_RESULT result) { return result == VXR_OUT_OF_MEMORY ? result : VXR_OK; }
class EncoderRQNFramePropertySet;

class VXREncoderRQNImpl : public vxr::VXRPerformanceCounted,
                          public vxr::VXRComponentBase,
                          public vxr::VXREncoderCapsPrivate {
public:
    // What an output needs of its input: a copy of the input's properties, its time stamp and
    // duration (100-ns units, -1 when the input had none), and the encoded surface, held until
    // its output comes because the driver may read it until then.
    struct BufferQueueItem {
        vxr::VXRInterfacePtr_T<vxr::VXRPropertyStorage> pPropertyStorage;
        int64_t pts = -1;
        int64_t duration = -1;
        vxr::VXRInterfacePtr_T<vxr::VXRData> pSurface;
    };
    typedef std::map<uint32_t, BufferQueueItem, std::less<uint32_t>,
                     vxr::vxr_allocator<std::pair<const uint32_t, BufferQueueItem>>>
        BufferQueue;

    // The context is kept without a reference: the application keeps it alive. Codec 8 makes
    // the scalable set and mode 3, any other codec the plain set and mode 1.
    VXREncoderRQNImpl(vxr::VXRContext* pContext, int32_t codecId);
    ~VXREncoderRQNImpl() override;

    // Opens the driver service, reads the device caps, builds and registers the properties,
    // applies the first usage and closes the driver again.
    VXR_RESULT Prepare();

    // Answers VXRInterface, VXRComponent, VXREncoderCaps and VXRH264EncoderCaps (one view),
    // VXREncoderCapsPrivate and VXRPropertyStorageEx; anything else (VXRPropertyStorage too)
    // gives VXR_NO_INTERFACE.
    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // ---- VXRComponent ----
    VXR_RESULT Init(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VXR_RESULT Reinit(int32_t width, int32_t height) override;
    VXR_RESULT Terminate() override;
    VXR_RESULT Drain() override;
    VXR_RESULT Flush() override;
    VXR_RESULT SubmitInput(vxr::VXRData* pInput) override;
    VXR_RESULT QueryOutput(vxr::VXRData** ppData) override;
    vxr::VXRContext* GetContext() override;
    VXR_RESULT SetOutputDataCallback(vxr::VXROutputDataCallback* callback) override;

    // ---- property access ----
    VXR_RESULT SetProperty(const wchar_t* pName, vxr::VXRVariantStruct value) override;
    VXR_RESULT GetProperty(const wchar_t* pName, vxr::VXRVariantStruct* pValue) const override;
    VXR_RESULT ValidateProperty(const wchar_t* pName, vxr::VXRVariantStruct value,
                                vxr::VXRVariantStruct* pOutValidated) const override;
    void OnPropertyChanged(const wchar_t* pName) override;
    using vxr::VXRComponentBase::GetProperty;
    using vxr::VXRComponentBase::SetProperty;

    // ---- caps ----
    int32_t GetSupportState() override;
    VXR_RESULT GetInputCaps(vxr::VXRIOCaps** ppCaps) override;
    VXR_RESULT GetOutputCaps(vxr::VXRIOCaps** ppCaps) override;
    int32_t GetMaxBitrate() override;
    int32_t GetNumOfProfiles() override;
    int32_t GetProfileAt(int32_t index) override;
    int32_t GetNumOfLevels() override;
    int32_t GetLevelAt(int32_t index) override;
    int32_t GetNumOfRateControlMethods() override;
    int32_t GetRateControlMethodAt(int32_t index) override;
    int32_t GetCapsValueA() override;
    bool IsBPictureSupported() override;
    void GetCapsValuePair(int32_t* pFirst, int32_t* pSecond) override;
    bool IsCapsFlagSet() override;
    int32_t GetMaxTemporalLayers() override;
    VXR_RESULT InitCaps(vxr::VXRInterfacePtr_T<vxr::VXRContext> pContext) override;

    // The engine kind, 1 Direct3D 9 or 2 Direct3D 11, from "EngineType", the context's
    // devices and the system version.
    int32_t ChooseEngine();
    // Makes the usage current in both sets and writes its defaults into the stored values;
    // VXR_OUT_OF_MEMORY when a value could not be stored.
    VXR_RESULT ApplyUsage(int32_t usage);
    // Asks the driver to finish the stream; setEof marks the end of input as accepted.
    VXR_RESULT SubmitEndOfStream(bool setEof);

    // The component's own write and read of its properties, without the access test.
    using vxr::VXRComponentBase::GetPrivateProperty;
    using vxr::VXRComponentBase::SetPrivateProperty;

private:
    VXREncoderRQNImpl(const VXREncoderRQNImpl&) = delete;
    VXREncoderRQNImpl& operator=(const VXREncoderRQNImpl&) = delete;

    // ---- driver service and encoder ----
    VXR_RESULT InitOztService();
    // Every driver interface version is accepted.
    VXR_RESULT CheckOztInterfaceVersion(uint32_t version);
    VXR_RESULT CreateEncoder();
    VXR_RESULT DestroyEncoder();
    VXR_RESULT ReleaseOztService();
    // Writes every stored property value into m_config through the codec set.
    VXR_RESULT PushPropertiesToConfig();

    // ---- life cycle and data path ----
    VXR_RESULT InitInternal(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height);
    // Stores "Width" and "Height" when the properties take both; the refusal otherwise.
    VXR_RESULT SetPictureSize(int32_t width, int32_t height);
    // VXR_INVALID_ARG for "ScanType" 1 with a profile that codes frame pictures only.
    VXR_RESULT CheckScanType();
    VXR_RESULT ConstructConverter(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height);
    VXR_RESULT ReleaseConverter();
    // Re-creates the driver encoder's stream for the configured size and scan type.
    VXR_RESULT ReinitOztEncoder();
    // Before each picture: applies a pending re-initialisation (once every submitted picture
    // has been output) and sends the changed blocks.
    VXR_RESULT CheckAndUpdateConfig();
    // The converter's NV12 surface for a non-NV12 input, reused for a retry of the same input.
    VXR_RESULT ConvertInput(vxr::VXRData* pInput, vxr::VXRInterfacePtr_T<vxr::VXRData>* pSurface);
    VXR_RESULT CheckResoultion(vxr::VXRData* pSurface);
    VXR_RESULT AttachVxrBuffer(_OZT_ENCODE_ITEM* out, vxr::VXRData* pData);
    void FreeOztBuffer(_OZT_ENCODE_ITEM* in);
    // The queue entry of an input, not yet keyed, made before the driver takes the picture.
    VXR_RESULT BufferQueue_Prepare(vxr::VXRInterfacePtr_T<vxr::VXRData> data, BufferQueue::node_type* pItem);
    // Keys the prepared entry with the driver's buffer id and queues it; allocates nothing.
    void BufferQueue_Add(uint32_t id, BufferQueue::node_type item);
    // Carries the queued input's properties and time stamps onto its output. The entry stays queued
    // until the output is handed out.
    VXR_RESULT BufferQueue_Pop(uint32_t id, vxr::VXRInterfacePtr_T<vxr::VXRData> output);
    // The output of the driver's picture: bitstream, time stamps, the input's properties and the
    // output properties; VXR_OUT_OF_MEMORY keeps the picture for the next QueryOutput.
    VXR_RESULT MakeOutput(_OZT_OUTPUT* entry, vxr::VXRInterfacePtr_T<vxr::VXRData>* out);
    VXR_RESULT CreateOutputBuffer(_OZT_OUTPUT* entry, int64_t index, vxr::VXRInterfacePtr_T<vxr::VXRData>* out);
    VXR_RESULT SetOutputProperties(vxr::VXRInterfacePtr_T<vxr::VXRData> output, int32_t* outDataType, int32_t mode,
                                   _OZT_OUTPUT* entry);
    int32_t GetOutputDataType(_OZT_OUTPUT* entry, int32_t mode);
    VXR_RESULT ReclaimOutputResource(_OZT_OUTPUT* entry);
    // Registers the section's name with the performance counter, when there is one.
    vxr::VXRPerformanceCounter* Section(const wchar_t* pName);

    BufferQueue m_BufferQueue;
    vxr::VXRContext* m_pContext;
    int32_t m_codecId;
    bool m_isInitialized;
    OZT_HANDLE m_hOztService;
    OZT_HANDLE m_hOztEncoder;
    mutable vxr::VXRCriticalSection m_sync;
    int32_t m_engineType;
    bool m_bInterlaced;
    bool m_bInterlacedApplied;
    bool m_bWaitingForOutputs;
    vxr::VXRInterfacePtr_T<vxr::VXRComponent> m_pConverter;
    OztDeviceCaps m_deviceCaps;
    EncoderRQNPropertySet* m_pPropertySet;
    EncoderRQNFramePropertySet* m_pFramePropertySet;
    EncodeConfig m_config;
    bool m_bEof;
    int64_t m_submittedCount;
    int64_t m_outputCount;
    vxr::VXR_SURFACE_FORMAT m_inputFormat;
    int32_t m_inputWidth;
    int32_t m_inputHeight;
    vxr::VXRInterfacePtr_T<vxr::VXRData> m_pConvertedSurface;
    // Held, so that an input allocated where a released one was is never taken for it.
    vxr::VXRInterfacePtr_T<vxr::VXRData> m_pConvertedFrom;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pExtraData;
    vxr::VXRInterfacePtr_T<vxr::VXROutputDataCallback> m_pOutputDataCallback;
    // The driver's picture whose output could not be made for want of memory: it stays taken from
    // the driver, not reclaimed, and the next QueryOutput hands it out before asking for another.
    _OZT_OUTPUT m_heldOutput;
    _OZT_OUTPUT_INFO m_heldOutputInfo;
    bool m_bOutputHeld;
};

// Audio buffers: samples of one format, rate and channel count in the memory of one
// device. No observers.
#pragma once

#include "dataimpl.h"
#include "vxr/data.h"
#include "vxr/interface.h"

class VXR_CORE_API VXRAudioBufferImpl : public vxr::VXRInterfaceImpl<vxr::VXRAudioBuffer>, public VXRDataImpl {
public:
    explicit VXRAudioBufferImpl(vxr::VXRContextEx* pContext);
    ~VXRAudioBufferImpl() override;

    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // VXRData
    vxr::VXR_MEMORY_TYPE GetMemoryType() override;
    VXR_RESULT Duplicate(vxr::VXR_MEMORY_TYPE type, vxr::VXRData** ppData) override;
    VXR_RESULT Convert(vxr::VXR_MEMORY_TYPE type) override;
    vxr::VXR_DATA_TYPE GetDataType() override;

    // VXRAudioBuffer
    int32_t GetSampleCount() override;
    int32_t GetSampleRate() override;
    int32_t GetChannelCount() override;
    vxr::VXR_AUDIO_FORMAT GetSampleFormat() override;
    int32_t GetSampleSize() override;
    uint32_t GetChannelMask() override;
    void* GetNative() override;
    int32_t GetSize() override;

    virtual VXR_RESULT Alloc(vxr::VXR_MEMORY_TYPE type, vxr::VXR_AUDIO_FORMAT format, int32_t sampleCount,
                             int32_t sampleRate, int32_t channelCount);

    // A copy in memory of type, with one reference for the caller.
    VXR_RESULT Duplicate(vxr::VXR_MEMORY_TYPE type, VXRAudioBufferImpl** ppAudioBuffer);

    // Bytes per sample of a format; 0 for values outside the table.
    static int32_t GetSampleSize(vxr::VXR_AUDIO_FORMAT format);

private:
    vxr::VXRDevice* m_pDevice;
    void* m_pMemory;
    int32_t m_sampleCount;
    int32_t m_sampleRate;
    int32_t m_channelCount;
    vxr::VXR_AUDIO_FORMAT m_format;
    uint32_t m_channelMask;
};

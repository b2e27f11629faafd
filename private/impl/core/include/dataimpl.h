// The base of every data object (buffers, audio buffers, surfaces): the presentation
// time stamp, the duration, the creating context and a free-form property storage.
#pragma once

#include "vxr/data.h"
#include "vxr/propertystorage.h"

class VXR_CORE_API VXRDataImpl : public virtual vxr::VXRData, public vxr::VXRPropertyStorageImpl {
public:
    // The context is kept as a plain pointer: it must outlive the object.
    explicit VXRDataImpl(vxr::VXRContextEx* pContext);
    ~VXRDataImpl() override;

    // Answers VXRData, then what the property storage answers.
    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    bool IsValid() override;
    void SetPts(int64_t pts) override;
    int64_t GetPts() override;
    void SetDuration(int64_t duration) override;
    int64_t GetDuration() override;

    // The creating context, without a reference.
    vxr::VXRContextEx* GetContext() { return m_pContext; }
    // The context's device of a memory type, lent; null without a context or device.
    vxr::VXRDevice* GetDeviceOfType(vxr::VXR_MEMORY_TYPE type);
    // The answer when GetDeviceOfType found no device: the host device is made on first request
    // and is missing only when memory ran out; another device was not initialised.
    static VXR_RESULT NoDeviceResult(vxr::VXR_MEMORY_TYPE type) {
        return type == vxr::VXR_MEMORY_HOST ? VXR_OUT_OF_MEMORY : VXR_NO_DEVICE;
    }

private:
    VXRDataImpl(const VXRDataImpl&) = delete;
    VXRDataImpl& operator=(const VXRDataImpl&) = delete;

    int64_t m_pts;
    int64_t m_duration;
    vxr::VXRContextEx* m_pContext;
};

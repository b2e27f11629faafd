// The video converter component: converts one surface at a time from the input format given
// to Init into the "OutputFormat", scales it to "OutputWidth" x "OutputHeight" and hands out
// a new surface allocated from the context in the "MemoryType" memory.
//
// The work is done by one conversion kernel that Init asks the kernel factory for, on the host
// or on the compute device. The component is also its own capability object: its caps faces
// share its reference count.
//
// SubmitInput, QueryOutput, Drain and Flush hold the component's lock for their whole body;
// Init, Reinit, Terminate and the property operations take none, so a caller must not run
// them concurrently with the locked ones.
#pragma once

#include "videoconverterkernel.h"
#include "vxr/component.h"
#include "vxr/performance.h"
#include "vxr/sync.h"

class VXRVideoConverterImpl : public vxr::VXRPerformanceCounted,
                              public vxr::VXRComponentBase,
                              public vxr::VXRVideoConverterCapsPrivate {
public:
    // The context is kept without a reference: the application keeps it alive.
    explicit VXRVideoConverterImpl(vxr::VXRContext* pContext);
    ~VXRVideoConverterImpl() override;

    // Answers VXRInterface, VXRComponent, VXRVideoConverterCaps, VXRVideoConverterCapsPrivate
    // and VXRPropertyStorageEx, in this order; anything else (VXRPropertyStorage too) gives
    // VXR_NO_INTERFACE.
    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // ---- VXRComponent ----
    // Chooses the kernel memory from "MemoryType" and the context's devices and makes the
    // kernel; a failed Init holds no kernel.
    VXR_RESULT Init(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VXR_RESULT Reinit(int32_t width, int32_t height) override;
    VXR_RESULT Terminate() override;
    VXR_RESULT Drain() override;
    VXR_RESULT Flush() override;
    VXR_RESULT SubmitInput(vxr::VXRData* pData) override;
    VXR_RESULT QueryOutput(vxr::VXRData** ppData) override;
    vxr::VXRContext* GetContext() override;
    VXR_RESULT SetOutputDataCallback(vxr::VXROutputDataCallback* callback) override;

    // ---- caps ----
    int32_t GetSupportState() override;
    VXR_RESULT GetInputCaps(vxr::VXRIOCaps** ppCaps) override;
    VXR_RESULT GetOutputCaps(vxr::VXRIOCaps** ppCaps) override;
    VXR_RESULT InitCaps() override;

    using vxr::VXRComponentBase::GetProperty;
    using vxr::VXRComponentBase::SetProperty;

    static constexpr uint32_t kPropertyCount = 6;

private:
    VXRVideoConverterImpl(const VXRVideoConverterImpl&) = delete;
    VXRVideoConverterImpl& operator=(const VXRVideoConverterImpl&) = delete;

    // Reads a property as a 32-bit integer; *pValue stays as it is when it cannot be read.
    void ReadProperty(const wchar_t* pName, int32_t* pValue) const;
    // Chooses m_kernelMemoryType from m_outputMemoryType and the context's devices.
    VXR_RESULT ChooseKernelMemory();

    vxr::VXRContext* m_pContext;
    vxr::VXRInterfacePtr_T<vxr::VXRSurface> m_pSurfaceIn;
    vxr::VXR_SURFACE_FORMAT m_formatIn;
    vxr::VXR_SURFACE_FORMAT m_formatOut;
    vxr::VXRCriticalSection m_sync;
    vxr::VXR_MEMORY_TYPE m_outputMemoryType;
    vxr::VXRInterfacePtr_T<VideoConverterKernel> m_pKernel;
    vxr::VXR_MEMORY_TYPE m_kernelMemoryType;
    bool m_bEof;
};

// Interop of the compute device from Direct3D 11: a texture slice of the context's
// Direct3D 11 device is used in place as compute images, one per plane, with the
// channel layout the compute kernels expect, instead of being copied.
#include <d3d11.h>

#include "devicecomputeimpl.h"
#include "devicedx11impl.h"
#include "devicescopeguards.h"
#include "vxr/check.h"
#include "vxr/scopeguard.h"
#include "vxr/context.h"
#include "vxr/performance.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Scope for the out-of-memory catch and the checks of InteropToCompute.
constexpr wchar_t kScope[] = L"VXRDeviceComputeImpl";

// CL_MEM_READ_WRITE as the 64-bit flag value the sharing entry point takes.
const cl_mem_flags kReadWrite = 1;

// Holds the context's Direct3D 11 lock (and so the Direct3D 11 device's) for its scope.
class VXRContextDX11Lock {
public:
    // Locks on construction; a null context takes no lock.
    explicit VXRContextDX11Lock(VXRContext* pContext) : m_pContext(nullptr) { Assign(pContext); }
    // Assign(nullptr) unlocks whatever context is held, so the lock ends on every return path of
    // the scope that holds it.
    ~VXRContextDX11Lock() { Assign(nullptr); }

    // The old context is unlocked before the new one is locked, so one object never holds two
    // locks at once.
    void Assign(VXRContext* pContext) {
        if (m_pContext != nullptr) {
            m_pContext->UnlockDX11();
        }
        m_pContext = pContext;
        if (m_pContext != nullptr) {
            m_pContext->LockDX11();
        }
    }

private:
    // Copying is deleted so that a single lock is never unlocked twice.
    VXRContextDX11Lock(const VXRContextDX11Lock&) = delete;
    VXRContextDX11Lock& operator=(const VXRContextDX11Lock&) = delete;
    VXRContext* m_pContext;
};

// Releases the non-null images of an array and clears them.
void ReleaseImages(const CLFunctionTable* pTable, cl_mem* images, uint32_t count) {
    // Only the first count slots are touched, and null slots are skipped, so a repeated call does
    // nothing more.
    for (uint32_t i = 0; i < count; ++i) {
        if (images[i] != nullptr) {
            pTable->clReleaseMemObject(images[i]);
            images[i] = nullptr;
        }
    }
}

}  // namespace

// Keeps a shared texture's image acquired for the compute queue until its last release,
// which gives the texture back to Direct3D 11. Does not keep the device alive.
class VXRDeviceComputeImpl::ResourceHolderDX11 : public VXRInterfaceImpl<VXRDevice::ResourceHolder>,
                                                 public VXRPerformanceCounted {
public:
    // The holder takes a reference of its own to the image, so the caller keeps its own reference
    // and must release it separately.
    ResourceHolderDX11(cl_mem image, cl_command_queue queue, const CLFunctionTable* pTable, VXR_MEMORY_TYPE type)
        : m_clImage(image), m_clCommandQueue(queue), m_pCLFunctionTable(pTable), m_memoryType(type) {
        VXRPerformanceSection section(VXRPerformanceCounted::GetPerformanceCounter(), L"ResourceHolderDX11");
        m_pCLFunctionTable->clRetainMemObject(m_clImage);
        cl_event event = nullptr;
        // Acquiring hands the shared texture to the compute queue; Direct3D 11 should not use it
        // until the destructor's release.
        m_pCLFunctionTable->clEnqueueAcquireD3D11ObjectsKHR(m_clCommandQueue, 1, &m_clImage, 0, nullptr, &event);
        FinishEvent(event);
    }

    ~ResourceHolderDX11() override {
        VXRPerformanceCounter* pCounter = VXRPerformanceCounted::GetPerformanceCounter();
        if (pCounter != nullptr) {
            pCounter->RegisterMetric(L"~ResourceHolderDX11");
        }
        VXRPerformanceSection section(pCounter, L"~ResourceHolderDX11");
        cl_event event = nullptr;
        // The release is enqueued before the reference is dropped, so the image is still valid
        // while the release command runs.
        m_pCLFunctionTable->clEnqueueReleaseD3D11ObjectsKHR(m_clCommandQueue, 1, &m_clImage, 0, nullptr, &event);
        FinishEvent(event);
        m_pCLFunctionTable->clReleaseMemObject(m_clImage);
    }

    virtual const CLFunctionTable* GetCLFunctionTable() { return m_pCLFunctionTable; }
    virtual VXR_MEMORY_TYPE GetMemoryType() { return m_memoryType; }

private:
    // Waits for an acquire or release on the device that made holders; any event is
    // given back so that none leaks.
    void FinishEvent(cl_event event) {
        if (event == nullptr) {
            return;
        }
        // Only a device of type VXR_MEMORY_OPENCL waits for the event; on other types the event is
        // only released, without waiting.
        if (m_memoryType == VXR_MEMORY_OPENCL) {
            m_pCLFunctionTable->clWaitForEvents(1, &event);
        }
        m_pCLFunctionTable->clReleaseEvent(event);
    }

    cl_mem m_clImage;
    // The queue and table are borrowed: the holder must be released before the device releases its
    // compute library, because the table points into the wrapper.
    cl_command_queue m_clCommandQueue;
    const CLFunctionTable* m_pCLFunctionTable;
    VXR_MEMORY_TYPE m_memoryType;
};

VXR_RESULT VXRDeviceComputeImpl::InteropToCompute(VXRSurfaceData* pSrc, VXRSurfaceData* pDst,
                                                  ResourceHolder** ppHolder) try {
    VXR_CHECK_POINTER(pSrc, kScope);
    VXR_CHECK_POINTER(pDst, kScope);
    const VXR_MEMORY_TYPE srcType = pSrc->device != nullptr ? pSrc->device->GetType() : VXR_MEMORY_UNKNOWN;
    // A source without a device counts as VXR_MEMORY_UNKNOWN, and any type not recorded is refused
    // before any work.
    if (m_interropedFromDevices.find(srcType) == m_interropedFromDevices.end()) {
        return VXR_NOT_SUPPORTED;
    }
    VXR_DEVICE_PERFORMANCE_SECTION(L"InteropToCompute");
    // Among the allowed types, only Direct3D 11 has a path here.
    if (srcType != VXR_MEMORY_DX11) {
        return VXR_NOT_SUPPORTED;
    }
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"InteropToCompute() - no compute library");

    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    cl_mem images[4] = {};
    VXRInterfacePtr_T<ResourceHolder> pHolder;
    // On success, images holds one image per plane and, on a device of type VXR_MEMORY_OPENCL,
    // pHolder holds the acquiring holder.
    VXR_RESULT result = InteropDX11ToOpenCL(static_cast<ID3D11Texture2D*>(pSrc->native[0]), &format, images, &pHolder);
    if (result != VXR_OK) {
        return result;
    }
    // The plane count comes from the format and bounds both loops below; images has room for four.
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    // Nothing is handed out on a failure: the planes made so far, a view and the holder go back.
    cl_mem view = nullptr;
    // Runs on every exit before Dismiss, including the early return of a failed view check.
    VXRScopeGuard_T giveBack([&] {
        ReleaseImages(pTable, images, 4);
        if (view != nullptr) {
            pTable->clReleaseMemObject(view);
        }
    });
    // A plane whose channel order and data type already match the kernels' layout is kept as it
    // is; any other plane is replaced by a converted view.
    for (uint32_t p = 0; p < planes && p < 4; ++p) {
        cl_image_format imageFormat = {};
        pTable->clGetImageInfo(images[p], CL_IMAGE_FORMAT, sizeof(imageFormat), &imageFormat, nullptr);
        const cl_image_format layout = GetPlaneImageFormat(format, static_cast<int32_t>(p));
        if (imageFormat.image_channel_order == layout.image_channel_order &&
            imageFormat.image_channel_data_type == layout.image_channel_data_type) {
            continue;
        }
        cl_int status = CL_INVALID_OPERATION;
        // Without the conversion entry, view stays null with status CL_INVALID_OPERATION, so the
        // check below fails.
        view = pTable->clConvertImageZTX != nullptr
                   ? pTable->clConvertImageZTX(m_clContext, images[p], &layout, &status)
                   : nullptr;
        VXR_CHECK_OPENCL_OBJECT_MSG(status, view, kScope, L"clConvertImageZTX() failed");
        // The original plane is dropped only once the view exists, and view is cleared so the
        // guard does not release it a second time.
        pTable->clReleaseMemObject(images[p]);
        images[p] = view;
        view = nullptr;
    }
    // From here on the images belong to pDst.
    giveBack.Dismiss();
    for (uint32_t p = 0; p < 4; ++p) {
        // Slots past the plane count are zeroed so pDst keeps no stale handle; for example, an
        // NV12 source with two planes fills slots 0 and 1 and clears slots 2 and 3.
        pDst->native[p] = p < planes ? images[p] : nullptr;
        pDst->hPitch[p] = p < planes ? pSrc->hPitch[p] : 0;
        pDst->vPitch[p] = p < planes ? pSrc->vPitch[p] : 0;
    }
    pDst->device = static_cast<VXRDevice*>(this);
    pDst->format = pSrc->format;
    if (pHolder != nullptr && ppHolder != nullptr) {
        *ppHolder = pHolder.Detach();
    }
    // The view goes back through ReleaseSurface.
    CountMemoryHandedOut();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::InteropDX11ToOpenCL(ID3D11Texture2D* pTexture, VXR_SURFACE_FORMAT* pFormat,
                                                     cl_mem images[4], ResourceHolder** ppHolder) {
    VXR_DEVICE_PERFORMANCE_SECTION(L"InteropDX11ToOpenCL");
    // The Direct3D 11 lock covers the whole function, including creating the shared image and the
    // acquire made by the holder.
    VXRContextDX11Lock dx11Lock(GetContext());
    VXR_CHECK_POINTER(pTexture, nullptr);
    VXR_CHECK_POINTER(pFormat, nullptr);
    VXR_CHECK_POINTER(images, nullptr);
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, nullptr, VXR_NOT_INITIALIZED,
                         L"InteropFromDX11ToOpenCLImage() - no compute library");

    cl_context clContext = static_cast<cl_context>(GetNativeContext());
    VXR_CHECK_RETURN_MSG(clContext != NULL, nullptr, VXR_NOT_INITIALIZED,
                         L"InteropFromDX11ToOpenCLImage() - GetOpenCLQueue failed");
    cl_command_queue clCommandQueue = static_cast<cl_command_queue>(GetNativeCommandQueue());
    VXR_CHECK_RETURN_MSG(clCommandQueue != NULL, nullptr, VXR_NOT_INITIALIZED,
                         L"InteropFromDX11ToOpenCLImage() - GetOpenCLCommandQueue failed");

    *pFormat = VXR_SURFACE_UNKNOWN;
    D3D11_TEXTURE2D_DESC desc = {};
    pTexture->GetDesc(&desc);
    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    // Only BGRA and NV12 textures are shared; for any other format the function returns
    // VXR_NOT_SUPPORTED and leaves *pFormat unknown.
    if (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM) {
        format = VXR_SURFACE_BGRA;
    } else if (desc.Format == DXGI_FORMAT_NV12) {
        format = VXR_SURFACE_NV12;
    } else {
        return VXR_NOT_SUPPORTED;
    }
    // The sharing entry points are an extension: without them the caller copies instead.
    if (pTable->clCreateFromD3D11Texture2DKHR == nullptr ||
        (format == VXR_SURFACE_NV12 && pTable->clGetPlaneFromImageZTX == nullptr) ||
        (GetType() == VXR_MEMORY_OPENCL &&
         (pTable->clEnqueueAcquireD3D11ObjectsKHR == nullptr || pTable->clEnqueueReleaseD3D11ObjectsKHR == nullptr))) {
        VXR_TRACE(VXR_TRACE_ERROR, nullptr, L"InteropFromDX11ToOpenCLImage() - Direct3D 11 sharing not available");
        return VXR_NOT_SUPPORTED;
    }
    *pFormat = format;

    // index starts at 0 and is passed as the subresource of the texture to the sharing call.
    UINT index = 0;
    UINT size = sizeof(index);
    pTexture->GetPrivateData(VXRTextureArrayIndexGUID(), &size, &index);

    cl_int status = CL_SUCCESS;
    cl_mem textureImage = pTable->clCreateFromD3D11Texture2DKHR(clContext, kReadWrite, pTexture, index, &status);
    VXR_CHECK_OPENCL_OBJECT_MSG(status, textureImage, nullptr,
                                L"InteropFromDX11ToOpenCLImage() clCreateFromD3D11Texture2DKHR() failed");

    VXRInterfacePtr_T<ResourceHolder> pHolder;
    // Only a device of type VXR_MEMORY_OPENCL acquires the texture through a holder, and only
    // there is ppHolder required; other types create the image without acquiring it.
    if (GetType() == VXR_MEMORY_OPENCL) {
        VXR_CHECK_POINTER(ppHolder, nullptr);
        // The holder retains textureImage, so dropping this function's reference later in the NV12
        // path leaves the holder's reference intact.
        ResourceHolderDX11* pHolderDX11 =
            new ResourceHolderDX11(textureImage, clCommandQueue, m_pCLFunctionTable, GetType());
        pHolderDX11->SetPerformanceCounter(GetPerformanceCounter());
        pHolder = pHolderDX11;
    }

    if (format == VXR_SURFACE_BGRA) {
        // For BGRA the texture image itself is the single plane, and its reference passes to the
        // caller.
        images[0] = textureImage;
    } else {
        // The planes hold the texture's image; it goes back once they are made, or with them.
        uint32_t made = 0;
        VXRScopeGuard_T giveBack([&] {
            ReleaseImages(pTable, images, made);
            pTable->clReleaseMemObject(textureImage);
        });
        for (cl_uint p = 0; p < 2; ++p) {
            images[p] = pTable->clGetPlaneFromImageZTX(clContext, textureImage, p, &status);
            // made counts the slots written, including a failed one, so the guard releases exactly
            // those; a null failed slot is skipped by ReleaseImages.
            made = p + 1;
            VXR_CHECK_OPENCL_OBJECT_MSG(status, images[p], nullptr,
                                        L"clGetPlaneFromImageZTX(clContext, textureImage, p, &status)");
        }
        giveBack.Dismiss();
        // On success this function's reference to the texture image is dropped; only the planes,
        // and the holder if there is one, keep it.
        pTable->clReleaseMemObject(textureImage);
    }
    // ppHolder is written only when a holder was made, so on other device types the caller's value
    // is left untouched.
    if (pHolder != nullptr) {
        *ppHolder = pHolder.Detach();
    }
    return VXR_OK;
}

/*
 * Implements the converter component: its property table, interface answers, kernel-memory choice
 * and one-surface submit and query cycle. Init reads OutputFormat and MemoryType, maps the output
 * memory to the memory the kernel runs in, readies a KVB or OpenCL device when needed and asks the
 * factory for a kernel. SubmitInput holds at most one surface, and QueryOutput converts it into a
 * newly allocated surface before releasing it. Drain sets an end flag that only Init, and so
 * Reinit, clears.
 */
#include "videoconverterimpl.h"

#include <new>

#include "videoconvertercaps.h"
#include "videoconverterkernelfactory.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

const wchar_t* const kScope = L"VXRVideoConverterImpl";

// OutputFormat choices; UNKNOWN ("DEFAULT") makes Init take the input format. Every list here ends
// in a {0, nullptr} entry.
const VXREnumDescriptionEntry kOutputFormats[] = {
    {VXR_SURFACE_UNKNOWN, L"DEFAULT"}, {VXR_SURFACE_BGRA, L"BGRA"},       {VXR_SURFACE_RGBA, L"RGBA"},
    {VXR_SURFACE_NV12, L"NV12"},       {VXR_SURFACE_YUV420P, L"YUV420P"}, {0, nullptr},
};
// QueryOutput reads ScaleType and ColorProfile on every call and hands them to the kernel, which
// makes its scalers again when ScaleType changes.
const VXREnumDescriptionEntry kScaleTypes[] = {{0, L"BILINEAR"}, {1, L"BICUBIC"}, {0, nullptr}};
const VXREnumDescriptionEntry kColorProfiles[] = {{0, L"601"}, {1, L"709"}, {0, nullptr}};
// MemoryType choices; ChooseKernelMemory answers VXR_NOT_SUPPORTED for any value outside its
// cases.
const VXREnumDescriptionEntry kMemoryTypes[] = {
    {VXR_MEMORY_DX11, L"DX11"},
    {VXR_MEMORY_DX9, L"DX9"},
    {VXR_MEMORY_OPENGL, L"OpenGL"},
    {VXR_MEMORY_OPENCL, L"OpenCL"},
    {VXR_MEMORY_KVB, L"KVB"},
    {VXR_MEMORY_HOST, L"CPU"},
    {0, nullptr},
};

// Constructs all six entries in place, so p must point to storage for kPropertyCount entries. For
// OutputWidth and OutputHeight, 0 makes QueryOutput take the input plane's size.
void BuildPropertyTable(VXRPropertyInfoImpl* p) {
    const VXRVariant none;
    const VXRVariant zero(static_cast<int64_t>(0));
    const VXRVariant maxSize(static_cast<int64_t>(8192));
    new (&p[0]) VXRPropertyInfoImpl(L"OutputFormat", L"Output Format", VXR_VARIANT_INT64, 0, zero, none, none, false,
                                    kOutputFormats);
    new (&p[1])
        VXRPropertyInfoImpl(L"OutputWidth", L"Output Width", VXR_VARIANT_INT64, 0, zero, zero, maxSize, true, nullptr);
    new (&p[2]) VXRPropertyInfoImpl(L"OutputHeight", L"Output Height", VXR_VARIANT_INT64, 0, zero, zero, maxSize, true,
                                    nullptr);
    new (&p[3]) VXRPropertyInfoImpl(L"ScaleType", L"Scaler", VXR_VARIANT_INT64, 0, zero, none, none, true, kScaleTypes);
    new (&p[4]) VXRPropertyInfoImpl(L"ColorProfile", L"Color Profile", VXR_VARIANT_INT64, 0, zero, none, none, true,
                                    kColorProfiles);
    new (&p[5]) VXRPropertyInfoImpl(L"MemoryType", L"Output Memory Type", VXR_VARIANT_INT64, 0, zero, none, none, false,
                                    kMemoryTypes);
    // 0 is outside the list, which would make the description fall back to its first entry:
    // the memory type has no usable default, and Init refuses it.
    VXRVariantAssignInt64(&p[5].defaultValue, 0);
}

typedef VXRPropertyTable_T<VXRVideoConverterImpl, VXRVideoConverterImpl::kPropertyCount> PropertyTable;

// Hands out pView, already cast to the face asked for, with one reference added for the caller.
template <class View>
VXR_RESULT Answer(View* pView, void** ppInterface) {
    *ppInterface = static_cast<void*>(pView);
    pView->Acquire();
    return VXR_OK;
}

// A new caps object of class Caps for the component, with one reference for the caller;
// VXR_INVALID_ARG for a null out pointer.
template <class Caps>
VXR_RESULT NewCaps(VXRComponent* pComponent, VXRIOCaps** ppCaps) {
    if (ppCaps == nullptr) return VXR_INVALID_ARG;
    Caps* pCaps = new (std::nothrow) Caps(pComponent);
    VXR_CHECK_RETURN_MSG(pCaps != NULL, kScope, VXR_OUT_OF_MEMORY, L"caps - out of memory");
    pCaps->Acquire();
    *ppCaps = pCaps;
    return VXR_OK;
}

}  // namespace

// No kernel exists until Init succeeds, so QueryOutput before it answers VXR_NOT_INITIALIZED.
VXRVideoConverterImpl::VXRVideoConverterImpl(VXRContext* pContext)
    : m_pContext(pContext),
      m_formatIn(VXR_SURFACE_UNKNOWN),
      m_formatOut(VXR_SURFACE_UNKNOWN),
      m_outputMemoryType(VXR_MEMORY_UNKNOWN),
      m_kernelMemoryType(VXR_MEMORY_HOST),
      m_bEof(false) {
    // A table that could not be built for want of memory is refused: the creation answers out of memory.
    if (RegisterProperties(PropertyTable::Get(&BuildPropertyTable), PropertyTable::Count()) != VXR_OK) {
        throw std::bad_alloc();
    }
}

VXRVideoConverterImpl::~VXRVideoConverterImpl() {
    Terminate();
    m_pKernel.Reset();
    m_pSurfaceIn.Reset();
}

VXR_RESULT VXRVideoConverterImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) return VXR_INVALID_POINTER;
    // VXRInterface and VXRComponent both answer through the VXRComponent face, so they give the
    // same pointer.
    if (interfaceID == VXRInterface::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXRComponent::IID()) return Answer(static_cast<VXRComponent*>(this), ppInterface);
    if (interfaceID == VXRVideoConverterCaps::IID()) {
        return Answer(static_cast<VXRVideoConverterCaps*>(this), ppInterface);
    }
    if (interfaceID == VXRVideoConverterCapsPrivate::IID()) {
        return Answer(static_cast<VXRVideoConverterCapsPrivate*>(this), ppInterface);
    }
    if (interfaceID == VXRPropertyStorageEx::IID()) {
        return Answer(static_cast<VXRPropertyStorageEx*>(this), ppInterface);
    }
    return VXR_NO_INTERFACE;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

void VXRVideoConverterImpl::ReadProperty(const wchar_t* pName, int32_t* pValue) const { GetProperty(pName, pValue); }

// Example: DX11 output with a DX11_0 device but no DX11_1 device gives OpenCL; with DX11_1 present
// it gives OpenCL when the context has an OpenCL or OpenGL context, and KVB otherwise. Host,
// OpenCL and KVB map to themselves.
VXR_RESULT VXRVideoConverterImpl::ChooseKernelMemory() {
    switch (m_outputMemoryType) {
        case VXR_MEMORY_HOST:
            m_kernelMemoryType = VXR_MEMORY_HOST;
            break;
        case VXR_MEMORY_DX9:
            // A missing device answers VXR_NO_DEVICE and leaves m_kernelMemoryType at the host
            // value Init set.
            if (m_pContext->GetDX9(VXR_DX9) == nullptr) return VXR_NO_DEVICE;
            m_kernelMemoryType = m_pContext->GetOpenCLContext() != nullptr || m_pContext->GetOpenGLContext() != nullptr
                                     ? VXR_MEMORY_OPENCL
                                     : VXR_MEMORY_KVB;
            break;
        case VXR_MEMORY_DX11:
            if (m_pContext->GetDX11(VXR_DX11_0) == nullptr) return VXR_NO_DEVICE;
            if (m_pContext->GetDX11(VXR_DX11_1) == nullptr) {
                m_kernelMemoryType = VXR_MEMORY_OPENCL;
            } else {
                m_kernelMemoryType =
                    m_pContext->GetOpenCLContext() != nullptr || m_pContext->GetOpenGLContext() != nullptr
                        ? VXR_MEMORY_OPENCL
                        : VXR_MEMORY_KVB;
            }
            break;
        case VXR_MEMORY_OPENCL:
            m_kernelMemoryType = VXR_MEMORY_OPENCL;
            break;
        case VXR_MEMORY_OPENGL:
            if (m_pContext->GetOpenGLContext() == nullptr) return VXR_NO_DEVICE;
            m_kernelMemoryType = VXR_MEMORY_OPENCL;
            break;
        case VXR_MEMORY_KVB:
            m_kernelMemoryType = VXR_MEMORY_KVB;
            break;
        // Init returns this answer unchanged and holds no kernel.
        default:
            return VXR_NOT_SUPPORTED;
    }
    return VXR_OK;
}

VXR_RESULT VXRVideoConverterImpl::Init(VXR_SURFACE_FORMAT format, int32_t /*width*/, int32_t /*height*/) try {
    // A failed Init holds no kernel, whatever an earlier Init made.
    m_pKernel.Reset();
    m_formatIn = format;
    m_bEof = false;

    // Each Init makes a new performance counter and installs it, whatever counter an earlier Init
    // set.
    VXRInterfacePtr_T<VXRPerformanceCounter> pCounter;
    VXRPerformanceMonitor::Get().CreateCounter(L"VXRVideoConverter", &pCounter);
    SetPerformanceCounter(pCounter);

    int32_t formatOut = VXR_SURFACE_UNKNOWN;
    ReadProperty(L"OutputFormat", &formatOut);
    // Example: NV12 input with OutputFormat at DEFAULT gives NV12 output, which the factory serves
    // with the NV12_to_NV12 kernel.
    m_formatOut = formatOut != VXR_SURFACE_UNKNOWN ? static_cast<VXR_SURFACE_FORMAT>(formatOut) : m_formatIn;
    int32_t memoryType = VXR_MEMORY_UNKNOWN;
    ReadProperty(L"MemoryType", &memoryType);
    m_outputMemoryType = static_cast<VXR_MEMORY_TYPE>(memoryType);
    m_kernelMemoryType = VXR_MEMORY_HOST;

    // The context is checked only now, after the properties were read; a null context ends Init
    // without a kernel.
    VXR_CHECK_POINTER(m_pContext, kScope);
    VXR_CHECK_RESULT_MSG(ChooseKernelMemory(), kScope, L"Init() - no kernel memory for output memory type %d",
                         static_cast<int>(m_outputMemoryType));
    // If InitKVB fails for a reason other than memory, the kernel runs in OpenCL memory instead. A
    // context without VXRContextEx keeps KVB here and fails below.
    if (m_kernelMemoryType == VXR_MEMORY_KVB) {
        VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(m_pContext);
        if (pContextEx != nullptr && pContextEx->GetKVBContext() == nullptr) {
            // A device that could not be made for want of memory is no reason to fall back.
            const VXR_RESULT initialized = pContextEx->InitKVB();
            VXR_CHECK_RETURN(initialized != VXR_OUT_OF_MEMORY, kScope, VXR_OUT_OF_MEMORY);
            if (initialized != VXR_OK) m_kernelMemoryType = VXR_MEMORY_OPENCL;
        }
    }
    // A missing OpenCL context is made here; only running out of memory stops Init, and any other
    // failure is met by the factory when it asks for the compute device.
    if (m_kernelMemoryType == VXR_MEMORY_OPENCL && m_pContext->GetOpenCLContext() == nullptr) {
        VXR_CHECK_RETURN(m_pContext->InitOpenCL(nullptr) != VXR_OUT_OF_MEMORY, kScope, VXR_OUT_OF_MEMORY);
    }

    VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(m_pContext);
    VXR_CHECK_RETURN_MSG(pContextEx != NULL, kScope, VXR_NO_INTERFACE, L"Init() - the context has no VXRContextEx");
    VideoConverterKernel* pKernel = nullptr;
    const VXR_RESULT result = CreateConverterKernel(pContextEx, m_kernelMemoryType, m_formatIn, m_formatOut, &pKernel);
    // Attach takes over the reference the factory handed out, so the kernel is not counted twice.
    if (result == VXR_OK) m_pKernel.Attach(pKernel);
    return result;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::Reinit(int32_t width, int32_t height) try {
    // Init ignores the sizes; the input format of the last Init is kept and the end flag is
    // cleared.
    Terminate();
    return Init(m_formatIn, width, height);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::Terminate() try {
    m_pSurfaceIn.Reset();
    m_pKernel.Reset();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::Drain() try {
    VXRLock lock(&m_sync, VXR_INFINITE);
    // After this, SubmitInput answers VXR_EOF, and QueryOutput does once the held surface has been
    // converted.
    m_bEof = true;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::Flush() try {
    VXRLock lock(&m_sync, VXR_INFINITE);
    // The end flag stays, so a Flush after Drain does not reopen input.
    m_pSurfaceIn.Reset();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::SubmitInput(VXRData* pData) try {
    VXR_CHECK_RETURN(pData != NULL, kScope, VXR_INVALID_POINTER);
    VXRLock lock(&m_sync, VXR_INFINITE);
    if (m_bEof) return VXR_EOF;
    // One surface at a time: a second submission before QueryOutput takes the first gets
    // VXR_INPUT_FULL.
    if (m_pSurfaceIn != nullptr) return VXR_INPUT_FULL;
    VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pData);
    VXR_CHECK_RETURN_MSG(pSurface != NULL, kScope, VXR_INVALID_DATA_TYPE, L"Invalid Input Data, VXRSurface expected");
    // The kernel was made for the Init format, so any other input format is refused.
    VXR_CHECK_RETURN_MSG(pSurface->GetFormat() == m_formatIn, kScope, VXR_INVALID_ARG, L"Invalid Input Surface Format");
    m_pSurfaceIn = pSurface;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::QueryOutput(VXRData** ppData) try {
    VXR_CHECK_POINTER(ppData, kScope);
    VXRLock lock(&m_sync, VXR_INFINITE);
    VXR_CHECK_RETURN_MSG(m_pKernel != NULL, kScope, VXR_NOT_INITIALIZED,
                         L"QueryOutput() - no kernel without a successful Init");
    // With no surface held, VXR_REPEAT asks for more input and VXR_EOF follows a Drain.
    if (m_pSurfaceIn == nullptr) return m_bEof ? VXR_EOF : VXR_REPEAT;

    int32_t outputWidth = 0, outputHeight = 0;
    ReadProperty(L"OutputWidth", &outputWidth);
    ReadProperty(L"OutputHeight", &outputHeight);
    VXRPlane* pPlaneIn = m_pSurfaceIn->GetPlaneAt(0);
    VXR_CHECK_RETURN(pPlaneIn != NULL, kScope, VXR_INVALID_ARG);
    // Example: a 1920x1080 input with both sizes at 0 gives a 1920x1080 output, which
    // ConvertAndScale does as a plain conversion when the formats differ.
    if (outputWidth == 0) outputWidth = pPlaneIn->GetWidth();
    if (outputHeight == 0) outputHeight = pPlaneIn->GetHeight();

    // The kernel works on surfaces in its own memory; the output goes back to the requested memory
    // after the kernel has run.
    VXR_CHECK_RESULT(m_pSurfaceIn->Convert(m_kernelMemoryType), kScope);
    VXRInterfacePtr_T<VXRSurface> pSurfaceOut;
    VXR_CHECK_RESULT_MSG(
        m_pContext->AllocSurface(m_outputMemoryType, m_formatOut, outputWidth, outputHeight, &pSurfaceOut), kScope,
        L"m_pContext->AllocSurface( m_outputMemoryType, m_formatOut, outputWidth, outputHeight, &pSurfaceOut)");
    VXR_CHECK_RESULT(pSurfaceOut->Convert(m_kernelMemoryType), kScope);
    int32_t colorProfile = 0, scale = 0;
    ReadProperty(L"ColorProfile", &colorProfile);
    ReadProperty(L"ScaleType", &scale);
    // Any failure up to here returns with the input still held, so the next QueryOutput tries the
    // same surface and SubmitInput answers VXR_INPUT_FULL until Flush.
    VXR_CHECK_RESULT(m_pKernel->ConvertAndScale(m_pSurfaceIn, pSurfaceOut, colorProfile, scale), kScope);
    VXR_CHECK_RESULT(pSurfaceOut->Convert(m_outputMemoryType), kScope);

    pSurfaceOut->SetPts(m_pSurfaceIn->GetPts());
    pSurfaceOut->SetDuration(m_pSurfaceIn->GetDuration());
    pSurfaceOut->SetFrameType(m_pSurfaceIn->GetFrameType());
    *ppData = static_cast<VXRData*>(pSurfaceOut.Detach());
    // Releasing the input only after success frees the slot for the next SubmitInput.
    m_pSurfaceIn.Reset();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXRContext* VXRVideoConverterImpl::GetContext() { return m_pContext; }

VXR_RESULT VXRVideoConverterImpl::SetOutputDataCallback(VXROutputDataCallback* /*callback*/) {
    return VXR_NOT_IMPLEMENTED;
}

int32_t VXRVideoConverterImpl::GetSupportState() { return -1; }

VXR_RESULT VXRVideoConverterImpl::GetInputCaps(VXRIOCaps** ppCaps) try {
    return NewCaps<VXRVideoConverterInputCapsImpl>(this, ppCaps);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::GetOutputCaps(VXRIOCaps** ppCaps) try {
    return NewCaps<VXRVideoConverterOutputCapsImpl>(this, ppCaps);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRVideoConverterImpl::InitCaps() { return VXR_OK; }

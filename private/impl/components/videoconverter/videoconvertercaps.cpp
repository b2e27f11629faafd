/*
 * Fills the converter's input and output caps with fixed size limits, memory types and a
 * surface-format list; the Direct3D memory types appear only when the component's context holds
 * such a device.
 */
#include "videoconvertercaps.h"

using namespace vxr;

namespace {

const VXR_SURFACE_FORMAT kFormats[] = {
    VXR_SURFACE_NV12,  VXR_SURFACE_YV12,    VXR_SURFACE_BGRA, VXR_SURFACE_ARGB, VXR_SURFACE_RGBA,
    VXR_SURFACE_GRAY8, VXR_SURFACE_YUV420P, VXR_SURFACE_U8V8, VXR_SURFACE_YUY2,
};
const VXR_MEMORY_TYPE kNativeMemory[] = {VXR_MEMORY_OPENCL, VXR_MEMORY_OPENGL};
const VXR_MEMORY_TYPE kHostMemory[] = {VXR_MEMORY_HOST};
const VXR_MEMORY_TYPE kDX11Memory[] = {VXR_MEMORY_DX11};
const VXR_MEMORY_TYPE kDX9Memory[] = {VXR_MEMORY_DX9};

// Takes the element count from the array type, so each list and its length come from one place.
template <class T, int N>
constexpr int32_t Count(const T (&)[N]) {
    return N;
}

}  // namespace

VXRVideoConverterIOCapsBase::VXRVideoConverterIOCapsBase(VXRComponent* pComponent) : m_pComponent(pComponent) {
    SetResolution(256, 4096, 256, 4096);
    SetVertAlign(32);
    // A null component or context leaves only the OpenCL, OpenGL and host memory types.
    VXRContext* pContext = pComponent != nullptr ? pComponent->GetContext() : nullptr;
    if (pContext != nullptr && pContext->GetDX11(VXR_DX11_0) != nullptr) {
        PopulateMemoryTypes(Count(kDX11Memory), kDX11Memory, true);
    }
    if (pContext != nullptr && pContext->GetDX9(VXR_DX9) != nullptr) {
        PopulateMemoryTypes(Count(kDX9Memory), kDX9Memory, true);
    }
    PopulateMemoryTypes(Count(kNativeMemory), kNativeMemory, true);
    PopulateMemoryTypes(Count(kHostMemory), kHostMemory, false);
    PopulateSurfaceFormats(Count(kFormats), kFormats, true);
}

VXRVideoConverterIOCapsBase::~VXRVideoConverterIOCapsBase() {}

/*
 * Keeps the picture given to PrepareParsedData so the MJPEG step can build its buffers from it,
 * and routes each of those buffers back through LoadThrough into LoadBuffer. Each pool entry gets
 * a framework surface over its native surface in AttachTarget. TrackTarget records that surface's
 * geometry, crop, observer and hand-out listing. GetSurfaceToRender gives the surface, or a copy
 * of it, to the caller and drops the entry's own hold. OnSurfaceMemoryRelease unlists a released
 * native surface and releases the entry that holds it, and Flush, OnSurfaceMemoryRelease and
 * GetSurfaceToRender all work under m_sect.
 */
#include "decodeenginedxdevice.h"

#include <algorithm>

#include "decodeprofiles.h"
#include "vxr/check.h"

using namespace vxr;

VXRDecodeEngineImplDXDevice::VXRDecodeEngineImplDXDevice(VXRContext* pContext, const wchar_t* scope)
    : VXRDecodeEngineImplDX(pContext), m_scope(scope) {}

VXR_RESULT VXRDecodeEngineImplDXDevice::PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) {
    // Only the pointer is kept, so the caller's picture must stay valid until
    // PrepareMJPEGDecodeBuffers reads it.
    m_pPicture = static_cast<const uint8_t*>(pPicture);
    m_pictureSize = size;
    return VXRDecodeEngineImplDX::PrepareParsedData(codec, pPicture, size, index);
}

VXR_RESULT VXRDecodeEngineImplDXDevice::PrepareMJPEGDecodeBuffers() {
    ClearDescriptors();
    const VXR_RESULT result = VXRLoadMJPEGBuffers(m_pPicture, m_pictureSize, &LoadThrough, this, m_scope);
    // VXR_FAIL, which the loader returns when a buffer did not reach the driver, becomes whatever
    // LoadFailure reports; VXR_INVALID_ARG for a missing or malformed record passes through
    // unchanged.
    return result == VXR_FAIL ? LoadFailure() : result;
}

// Matches the VXRBufferLoader signature; pEngine is the this passed to VXRLoadMJPEGBuffers.
bool VXRDecodeEngineImplDXDevice::LoadThrough(void* pEngine, const void* pData, uint32_t size, int32_t type) {
    return static_cast<VXRDecodeEngineImplDXDevice*>(pEngine)->LoadBuffer(pData, size, type);
}

VXR_RESULT VXRDecodeEngineImplDXDevice::AttachTarget(int32_t index, VXR_MEMORY_TYPE memory) {
    // An entry that already has a framework surface keeps it, so repeated attaches create nothing.
    if (TargetSurface(static_cast<size_t>(index)) != nullptr) return VXR_OK;
    VXRInterfacePtr_TAdapted<VXRContextEx> contextEx(m_pContext);
    VXR_CHECK_RETURN_MSG(contextEx != nullptr, m_scope, VXR_NO_INTERFACE,
                         L"BeginDecodeFrame() CreateAttachedSurface() failed");
    VXRInterfacePtr_T<VXRSurface> surface;
    // An NV12 surface of the stream's width and height, allocated at m_allocWidth by
    // m_allocHeight, over the entry's native surface.
    VXR_CHECK_RESULT_MSG(
        contextEx->CreateAttachedSurface(memory, VXR_SURFACE_NV12, 0, 0, m_width, m_height, m_allocWidth, m_allocHeight,
                                         TargetNative(static_cast<size_t>(index)), &surface),
        m_scope, L"BeginDecodeFrame() CreateAttachedSurface() failed");
    TrackTarget(index, surface);
    return VXR_OK;
}

void VXRDecodeEngineImplDXDevice::TrackTarget(int32_t index, const VXRInterfacePtr_T<VXRSurface>& surface) {
    // Whatever can fail for want of memory comes first, so that a failure leaves the surface
    // neither held, observed nor listed, and an observed surface is always listed.
    if (m_targetGeometry.size() <= static_cast<size_t>(index)) {
        // Grows the list to cover index and at least every target, filling new slots with the
        // current geometry; with 4 targets and index 6 it becomes 7 long.
        m_targetGeometry.resize(std::max(TargetCount(), static_cast<size_t>(index) + 1), CurrentGeometry());
    }
    void* native = TargetNative(static_cast<size_t>(index));
    auto held = FindHandedOut(native);
    if (held == m_handedOut.end()) {
        // Both reserves come before any observable change, so a throw here leaves the surface
        // unwatched and unlisted.
        m_handedOut.reserve(m_handedOut.size() + 1);
        // Room for every listed surface among the releases a stop may wait for, so that the stop
        // allocates nothing.
        m_releasesUnderWay.reserve(m_handedOut.capacity());
        // The reserve may reallocate and invalidate the end iterator taken earlier, so it is
        // fetched again.
        held = m_handedOut.end();
    }
    m_targetGeometry[static_cast<size_t>(index)] = CurrentGeometry();
    ApplyCrop(surface);
    surface->AddObserver(this);
    // A listing already made for this native surface is pointed at the new surface rather than
    // duplicated.
    if (held != m_handedOut.end()) {
        held->second = surface;
    } else {
        m_handedOut.emplace_back(native, surface.GetPtr());
    }
    TargetSurface(static_cast<size_t>(index)) = surface;
}

void VXRDecodeEngineImplDXDevice::DropTargetSurface(size_t index) {
    VXRInterfacePtr_T<VXRSurface>& surface = TargetSurface(index);
    if (surface == nullptr) return;
    surface->RemoveObserver(this);
    auto held = FindHandedOut(TargetNative(index));
    // Only a listing that still names this very surface is removed, by swapping in the last
    // element, so the listing order is not kept.
    if (held != m_handedOut.end() && held->second == surface.GetPtr()) {
        *held = m_handedOut.back();
        m_handedOut.pop_back();
    }
    surface.Reset();
}

VXR_RESULT VXRDecodeEngineImplDXDevice::Flush() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    VXRDecodeEngineImplDX::Flush();
    // Bounded by both counts because the status list and the target list can differ in length.
    for (size_t i = 0; i < TargetCount() && i < m_surfaces.size(); ++i) {
        // Entries that are ready or rendering keep their surfaces.
        if (m_surfaces[i].status == VXR_DECODE_SURFACE_FREE) DropTargetSurface(i);
    }
    return VXR_OK;
}

void VXRDecodeEngineImplDXDevice::OnSurfaceMemoryRelease(void* pNative) try {
    VXRLock lock(&m_sect, VXR_INFINITE);
    // Runs even for a null pNative, before the null check.
    ForgetHandedOut(pNative);
    if (pNative == nullptr) return;
    for (size_t i = 0; i < TargetCount(); ++i) {
        if (TargetNative(i) == pNative) {
            // Only the first entry with this native surface is released.
            ReleaseEntry(static_cast<int32_t>(i));
            break;
        }
    }
}
// An out-of-memory exception in the body is caught here under m_scope, and the callback returns
// nothing.
VXR_CATCH_OUT_OF_MEMORY_RETURN(m_scope, void())

void VXRDecodeEngineImplDXDevice::FreeEntry(size_t index) {
    VXRDecodeEngineImplDX::FreeEntry(index);
    // FreeEntry can be called for indexes past the targets; only entries with a native slot reach
    // the hook.
    if (index < TargetCount()) OnTargetFreed(index);
}

VXR_RESULT VXRDecodeEngineImplDXDevice::GetSurfaceToRender(int32_t index, VXRData** ppData, bool copy) {
    VXR_CHECK_POINTER(ppData, m_scope);
    VXRLock lock(&m_sect, VXR_INFINITE);
    *ppData = nullptr;
    VXR_CHECK_RETURN_MSG(Ready(), m_scope, VXR_NOT_INITIALIZED, L"GetSurfaceToRender() - Decoder must be Initialized");
    if (!ValidTarget(index) || TargetSurface(static_cast<size_t>(index)) == nullptr) {
        // Nothing to hand out: the entry is given up as if its output had been released.
        if (ValidIndex(index) && m_surfaces[static_cast<size_t>(index)].status == VXR_DECODE_SURFACE_RENDERING) {
            ReleaseEntry(index);
        }
        VXR_CHECK_RETURN_MSG(false, m_scope, VXR_INVALID_ARG, L"GetSurfaceToRender() - no decoded surface in entry %d",
                             index);
    }
    // Read before the entry's surface is dropped below.
    const VXR_FRAME_TYPE frameType = GetSurfaceFrameType(index);
    // Unlocks the device on every return, including the failed copy.
    struct DeviceLock {
        explicit DeviceLock(VXRDecodeEngineImplDXDevice* pEngine) : engine(pEngine) { engine->LockDevice(); }
        ~DeviceLock() { engine->UnlockDevice(); }
        VXRDecodeEngineImplDXDevice* engine;
    } device(this);

    VXRInterfacePtr_T<VXRSurface> output;
    if (copy) {
        const PictureGeometry picture = TargetGeometry(static_cast<size_t>(index));
        const VXR_RESULT copied = CopyTarget(static_cast<size_t>(index), picture, &output);  // traces its own failure
        if (copied != VXR_OK) {
            // The picture is still in the entry: it can be output again.
            _VXRDecodeSurface& entry = m_surfaces[static_cast<size_t>(index)];
            // Putting the entry back to ready lets a later call output the same picture again.
            if (entry.status == VXR_DECODE_SURFACE_RENDERING) entry.status = VXR_DECODE_SURFACE_READY;
            return copied;
        }
        // The copy shows the picture's visible area, as the pool's own surface does.
        ApplyCrop(output, picture);
    } else {
        output = TargetSurface(static_cast<size_t>(index));
    }
    // Dropping the pool's surface: a copied-from surface nobody holds goes at once and its
    // entry becomes free.
    TargetSurface(static_cast<size_t>(index)).Reset();
    output->SetFrameType(frameType);
    VXRData* data = output;
    // This is the caller's reference; the local smart pointer drops its own when the method
    // returns.
    data->Acquire();
    *ppData = data;
    return VXR_OK;
}

// The block is copied into a host buffer before the lock is taken, so the allocation is not made
// under m_sect. An entry whose surface is already gone drops the buffer and still answers VXR_OK.
VXR_RESULT VXRDecodeEngineImplDXDevice::Process(int32_t index) {
    VXR_CHECK_RETURN_MSG(Ready(), m_scope, VXR_NOT_INITIALIZED, L"Process() - Decoder must be Initialized");
    VXR_CHECK_RETURN_MSG(ValidTarget(index), m_scope, VXR_INVALID_ARG, L"Process() - no pool entry %d", index);
    VXRInterfacePtr_T<VXRBuffer> buffer;
    VXR_CHECK_RESULT_MSG(m_pContext->AllocBuffer(VXR_MEMORY_HOST, vxrblock::kSize, &buffer), m_scope,
                         L"Process() - AllocBuffer Failed");
    std::memcpy(buffer->GetNative(), m_block, vxrblock::kSize);
    VXRLock lock(&m_sect, VXR_INFINITE);
    VXRSurface* surface = TargetSurface(static_cast<size_t>(index));
    if (surface != nullptr) surface->SetProperty(L"DXVAParsedData", VXRVariant(buffer));
    return VXR_OK;
}

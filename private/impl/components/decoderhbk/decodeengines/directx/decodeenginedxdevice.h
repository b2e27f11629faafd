// What the Direct3D 11 and DXVA2 back ends share above the DirectX layer: the scope they trace
// under, the descriptors they point the layer at, the picture kept for the MJPEG builder, the
// attach step that gives a pool entry its framework surface, the retry of a begin the decoder
// answers "busy", the hand-out of a decoded surface, the freeing of an entry when its surface
// is released, and Process. A back end
// names its decoder and its pool entries' native and framework surfaces through small hooks.
#pragma once

#include <dxva.h>

#include <cstring>

#include "decodeenginedx.h"
#include "vxr/trace.h"

class VXRDecodeEngineImplDXDevice : public VXRDecodeEngineImplDX {
public:
    // scope: the back end's trace scope, a string that outlives the engine.
    VXRDecodeEngineImplDXDevice(vxr::VXRContext* pContext, const wchar_t* scope);

    VXR_RESULT PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) override;
    VXR_RESULT PrepareMJPEGDecodeBuffers() override;
    VXR_RESULT Process(int32_t index) override;
    // Hands out the surface of entry index (a copy of it with copy) and drops the entry's own.
    VXR_RESULT GetSurfaceToRender(int32_t index, vxr::VXRData** ppData, bool copy) override;
    // Every entry not held by the application becomes free, and the framework surfaces of the
    // pictures it held go with them: the next picture of such an entry gets one of its own size
    // and crop.
    VXR_RESULT Flush() override;
    void OnSurfaceMemoryRelease(void* pNative) override;
    void FreeEntry(size_t index) override;

    // A begin the decoder answers "busy" is asked again after a pause of about 1 ms, this many
    // times at most (about two seconds); then the begin counts as refused.
    static constexpr int32_t kBeginFramePendingRetries = 2000;

protected:
    // ---- the back end's hooks ----
    virtual bool HasDecoder() const = 0;
    // Pool entries with a native surface slot.
    virtual size_t TargetCount() const = 0;
    // The native surface of entry index (nullptr while it has none).
    virtual void* TargetNative(size_t index) const = 0;
    // The framework surface attached to entry index, kept until it is handed out.
    virtual vxr::VXRInterfacePtr_T<vxr::VXRSurface>& TargetSurface(size_t index) = 0;
    // Entry index became free (its output released and its picture no longer a reference, or
    // given up); called under the engine lock.
    virtual void OnTargetFreed(size_t /*index*/) {}
    // A new surface (one reference for the caller) in memory of the back end's kind with the
    // picture of entry index, of that picture's size.
    virtual VXR_RESULT CopyTarget(size_t index, const PictureGeometry& picture, vxr::VXRSurface** ppCopy) = 0;
    // The back end's device lock around the hand-out of a surface; none by default.
    virtual void LockDevice() {}
    virtual void UnlockDevice() {}

    // The frame operations need a set-up engine with a decoder.
    bool Ready() const { return m_initialized && HasDecoder(); }
    bool ValidTarget(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < TargetCount(); }

    // Zeroes the back end's descriptors and points the layer at them: the layer writes the
    // fields both descriptor kinds share (their first 48 bytes).
    template <class Desc>
    void UseDescriptors(Desc (&descs)[10]) {
        static_assert(sizeof(Desc) >= sizeof(VXRDecodeBufferDesc), "descriptor prefix");
        std::memset(descs, 0, sizeof(descs));
        for (int i = 0; i < 10; ++i) m_pBufferDescs[i] = reinterpret_cast<VXRDecodeBufferDesc*>(&descs[i]);
    }
    // The descriptors to submit: the layer's count, within 0 to 10.
    uint32_t DescriptorCount() const {
        return static_cast<uint32_t>(m_bufferCount < 0 ? 0 : (m_bufferCount > 10 ? 10 : m_bufferCount));
    }

    // Gives entry index without a framework surface one over its native surface (memory kind
    // memory); an entry that has one keeps it.
    VXR_RESULT AttachTarget(int32_t index, vxr::VXR_MEMORY_TYPE memory);
    // Entry index keeps surface, which gets the picture's crop, is watched and counted as handed
    // out under the entry's native surface.
    void TrackTarget(int32_t index, const vxr::VXRInterfacePtr_T<vxr::VXRSurface>& surface);
    // Entry index lets go of its framework surface, which is no longer watched; under the engine
    // lock.
    void DropTargetSurface(size_t index);
    // The size and crop of the picture entry index holds (the stream's when it was attached: a
    // picture waiting in the pool keeps its own after a new size).
    PictureGeometry TargetGeometry(size_t index) const {
        return index < m_targetGeometry.size() ? m_targetGeometry[index] : CurrentGeometry();
    }

    // Calls begin until it answers anything but E_PENDING, pausing about 1 ms before each repeat,
    // kBeginFramePendingRetries repeats at most; the repeats are traced with the call's name. A
    // begin still pending at the end answers E_FAIL.
    template <class Begin>
    HRESULT BeginWhilePending(Begin begin, const wchar_t* callName) {
        HRESULT hr = begin();
        int32_t count = 0;
        while (hr == E_PENDING && count < kBeginFramePendingRetries) {
            count++;
            m_event.Lock(1);
            hr = begin();
        }
        if (count > 0) {
            VXR_TRACE(VXR_TRACE_INFO, m_scope, L"BeginDecodeFrame(): %s() returned E_PENDING; called it %d times",
                      callName, count);
        }
        return hr == E_PENDING ? E_FAIL : hr;
    }

    const wchar_t* const m_scope;
    // The picture handed to PrepareParsedData (read by the MJPEG and multiview builders).
    const uint8_t* m_pPicture = nullptr;
    size_t m_pictureSize = 0;

private:
    static bool LoadThrough(void* pEngine, const void* pData, uint32_t size, int32_t type);

    // Per entry, the size and crop its framework surface was attached with.
    vxr::vxr_vector<PictureGeometry> m_targetGeometry;
};

// The context of the stream parser tests: the core's own context (VXRCreateContext), wrapped so
// that tests can make allocations fail and count them. Every operation is passed on to the real
// context; AllocBuffer first counts the call and, when failAllocations is set, answers
// VXR_OUT_OF_MEMORY. MakeHostBuffer wraps a test's bytes in a host buffer.
#pragma once

#include <cstring>
#include <vector>

#include "vxr/context.h"
#include "vxr/interface.h"

namespace vxr::test {

class TestContext : public vxr::VXRInterfaceImpl<vxr::VXRContextEx> {
public:
    // When VXRCreateContext does not answer VXR_OK, both m_real and m_realEx stay empty and no
    // context is attached.
    TestContext() {
        vxr::VXRContext* pContext = nullptr;
        if (VXRCreateContext(&pContext) == VXR_OK) {
            m_real.Attach(pContext);
            // m_realEx is a VXRContextEx view of the same created context; the extended methods
            // from GetDevice down go through it, while the others use m_real.
            m_realEx = vxr::VXRInterfacePtr_TAdapted<vxr::VXRContextEx>(pContext);
        }
    }

    // Creates a context held by the caller's smart pointer.
    static vxr::VXRInterfacePtr_T<TestContext> Create() { return vxr::VXRInterfacePtr_T<TestContext>(new TestContext); }

    // A host buffer holding a copy of the bytes (exactly their size), one reference; null for
    // no bytes. Not counted, and never made to fail.
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> MakeHostBuffer(const std::vector<uint8_t>& bytes) {
        // The buffer is requested from m_real directly rather than through this object's
        // AllocBuffer, which is why failAllocations and the allocations count never touch it.
        vxr::VXRInterfacePtr_T<vxr::VXRBuffer> buffer;
        // An empty vector returns an empty pointer before anything is allocated, and a failed real
        // allocation also returns an empty pointer rather than its error code.
        if (bytes.empty() || m_real->AllocBuffer(vxr::VXR_MEMORY_HOST, bytes.size(), &buffer) != VXR_OK) {
            return vxr::VXRInterfacePtr_T<vxr::VXRBuffer>();
        }
        // The memory is host memory, so GetNative points at the bytes themselves; for {0, 0, 1,
        // 0xB3} the buffer holds those 4 bytes.
        std::memcpy(buffer->GetNative(), bytes.data(), bytes.size());
        return buffer;
    }

    // While true, every AllocBuffer call on this object answers VXR_OUT_OF_MEMORY and never
    // reaches the real context; a test may set or clear it between calls.
    bool failAllocations = false;
    // Counts AllocBuffer calls on this object, refused ones included; surfaces, audio buffers,
    // attached buffers and MakeHostBuffer are not counted.
    int allocations = 0;

    // Only the VXRContext and VXRPropertyStorage ids are answered with this object itself; every
    // other id is left to the base implementation.
    VXR_RESULT QueryInterface(const vxr::VXRGuid& iid, void** pp) override {
        if (iid == vxr::VXRContext::IID()) {
            *pp = static_cast<vxr::VXRContext*>(this);
            // The caller receives its own reference, which it must release like any other query
            // result.
            Acquire();
            return VXR_OK;
        }
        if (iid == vxr::VXRPropertyStorage::IID()) {
            *pp = static_cast<vxr::VXRPropertyStorage*>(this);
            Acquire();
            return VXR_OK;
        }
        return vxr::VXRInterfaceImpl<vxr::VXRContextEx>::QueryInterface(iid, pp);
    }

    // The count goes up before the failure check, so with failAllocations set two calls leave
    // allocations at 2 and nothing allocated; ppBuffer is not written on a refused call.
    VXR_RESULT AllocBuffer(vxr::VXR_MEMORY_TYPE type, size_t size, vxr::VXRBuffer** ppBuffer) override {
        allocations++;
        if (failAllocations) return VXR_OUT_OF_MEMORY;
        return m_real->AllocBuffer(type, size, ppBuffer);
    }

    // ---- passed on to the real context ----
    VXR_RESULT SetProperty(const wchar_t* n, vxr::VXRVariantStruct v) override { return m_real->SetProperty(n, v); }
    VXR_RESULT GetProperty(const wchar_t* n, vxr::VXRVariantStruct* v) const override {
        return m_real->GetProperty(n, v);
    }
    bool HasProperty(const wchar_t* n) const override { return m_real->HasProperty(n); }
    int32_t GetPropertyCount() const override { return m_real->GetPropertyCount(); }
    VXR_RESULT Clear() override { return m_real->Clear(); }
    // The storage named by d receives the real context's properties, not anything held by this
    // wrapper.
    VXR_RESULT AddTo(vxr::VXRPropertyStorage* d, bool o, bool deep) const override { return m_real->AddTo(d, o, deep); }
    VXR_RESULT CopyTo(vxr::VXRPropertyStorage* d, bool deep) const override { return m_real->CopyTo(d, deep); }
    // Observers are registered on the real context, which is where property changes happen.
    void AddObserver(vxr::VXRPropertyStorageObserver* o) override { m_real->AddObserver(o); }
    void RemoveObserver(vxr::VXRPropertyStorageObserver* o) override { m_real->RemoveObserver(o); }
    using vxr::VXRPropertyStorage::GetProperty;
    using vxr::VXRPropertyStorage::SetProperty;

    // Terminate is not intercepted: the wrapper keeps its two pointers and its counters
    // afterwards.
    VXR_RESULT Terminate() override { return m_real->Terminate(); }
    // From here to AttachGrallocSurface each device's Init, Get, Lock and Unlock call passes
    // straight through with its arguments, with nothing recorded or refused.
    VXR_RESULT InitDX9(void* d) override { return m_real->InitDX9(d); }
    void* GetDX9(vxr::VXR_DX_VERSION v) override { return m_real->GetDX9(v); }
    VXR_RESULT LockDX9() override { return m_real->LockDX9(); }
    VXR_RESULT UnlockDX9() override { return m_real->UnlockDX9(); }
    VXR_RESULT InitDX11(void* d, vxr::VXR_DX_VERSION v) override { return m_real->InitDX11(d, v); }
    void* GetDX11(vxr::VXR_DX_VERSION v) override { return m_real->GetDX11(v); }
    VXR_RESULT LockDX11() override { return m_real->LockDX11(); }
    VXR_RESULT UnlockDX11() override { return m_real->UnlockDX11(); }
    VXR_RESULT InitOpenCL(void* q) override { return m_real->InitOpenCL(q); }
    void* GetOpenCLContext() override { return m_real->GetOpenCLContext(); }
    void* GetOpenCLCommandQueue() override { return m_real->GetOpenCLCommandQueue(); }
    void* GetOpenCLDeviceID() override { return m_real->GetOpenCLDeviceID(); }
    VXR_RESULT LockOpenCL() override { return m_real->LockOpenCL(); }
    VXR_RESULT UnlockOpenCL() override { return m_real->UnlockOpenCL(); }
    VXR_RESULT InitOpenGL(void* c, void* w, void* d) override { return m_real->InitOpenGL(c, w, d); }
    void* GetOpenGLContext() override { return m_real->GetOpenGLContext(); }
    void* GetOpenGLDrawable() override { return m_real->GetOpenGLDrawable(); }
    VXR_RESULT LockOpenGL() override { return m_real->LockOpenGL(); }
    VXR_RESULT UnlockOpenGL() override { return m_real->UnlockOpenGL(); }
    VXR_RESULT InitXV(void* d) override { return m_real->InitXV(d); }
    void* GetXVDevice() override { return m_real->GetXVDevice(); }
    VXR_RESULT LockXV() override { return m_real->LockXV(); }
    VXR_RESULT UnlockXV() override { return m_real->UnlockXV(); }
    VXR_RESULT InitGralloc(void* d) override { return m_real->InitGralloc(d); }
    void* GetGrallocDevice() override { return m_real->GetGrallocDevice(); }
    VXR_RESULT LockGralloc() override { return m_real->LockGralloc(); }
    VXR_RESULT UnlockGralloc() override { return m_real->UnlockGralloc(); }
    // Attaching the caller's memory is neither counted nor made to fail; only AllocBuffer is.
    VXR_RESULT AttachHostBuffer(void* p, size_t s, vxr::VXRBuffer** pp, vxr::VXRBufferObserver* o) override {
        return m_real->AttachHostBuffer(p, s, pp, o);
    }
    // Surface allocation goes straight to the real context even while failAllocations is set.
    VXR_RESULT AllocSurface(vxr::VXR_MEMORY_TYPE t, vxr::VXR_SURFACE_FORMAT f, int32_t w, int32_t h,
                            vxr::VXRSurface** pp) override {
        return m_real->AllocSurface(t, f, w, h, pp);
    }
    VXR_RESULT AttachHostSurface(vxr::VXR_SURFACE_FORMAT f, int32_t w, int32_t h, int32_t hp, int32_t vp, void* p,
                                 vxr::VXRSurface** pp, vxr::VXRSurfaceObserver* o) override {
        return m_real->AttachHostSurface(f, w, h, hp, vp, p, pp, o);
    }
    VXR_RESULT AttachDX9Surface(void* s, vxr::VXRSurface** pp, vxr::VXRSurfaceObserver* o) override {
        return m_real->AttachDX9Surface(s, pp, o);
    }
    VXR_RESULT AttachDX11Surface(void* s, vxr::VXRSurface** pp, vxr::VXRSurfaceObserver* o) override {
        return m_real->AttachDX11Surface(s, pp, o);
    }
    VXR_RESULT AttachOpenGLTexture(void* t, vxr::VXRSurface** pp, vxr::VXRSurfaceObserver* o) override {
        return m_real->AttachOpenGLTexture(t, pp, o);
    }
    VXR_RESULT AttachGrallocSurface(void* s, vxr::VXRSurface** pp, vxr::VXRSurfaceObserver* o) override {
        return m_real->AttachGrallocSurface(s, pp, o);
    }

    vxr::VXRDevice* GetDevice(vxr::VXR_MEMORY_TYPE t) override { return m_realEx->GetDevice(t); }
    vxr::VXRDevice* GetHostDevice() override { return m_realEx->GetHostDevice(); }
    VXR_RESULT InitKVB() override { return m_realEx->InitKVB(); }
    void* GetKVBContext() override { return m_realEx->GetKVBContext(); }
    void* GetKVBCommandQueue() override { return m_realEx->GetKVBCommandQueue(); }
    void* GetKVBDeviceID() override { return m_realEx->GetKVBDeviceID(); }
    VXR_RESULT LockKVB() override { return m_realEx->LockKVB(); }
    VXR_RESULT UnlockKVB() override { return m_realEx->UnlockKVB(); }
    // Audio buffers are likewise neither counted nor refused by failAllocations.
    VXR_RESULT AllocAudioBuffer(vxr::VXR_MEMORY_TYPE t, vxr::VXR_AUDIO_FORMAT f, int32_t s, int32_t r, int32_t c,
                                vxr::VXRAudioBuffer** pp) override {
        return m_realEx->AllocAudioBuffer(t, f, s, r, c, pp);
    }
    VXR_RESULT AllocCroppedSurface(vxr::VXR_MEMORY_TYPE t, vxr::VXR_SURFACE_FORMAT f, int32_t x, int32_t y, int32_t w,
                                   int32_t h, int32_t hp, int32_t vp, vxr::VXRSurface** pp) override {
        return m_realEx->AllocCroppedSurface(t, f, x, y, w, h, hp, vp, pp);
    }
    VXR_RESULT CreateAttachedSurface(vxr::VXR_MEMORY_TYPE t, vxr::VXR_SURFACE_FORMAT f, int32_t x, int32_t y, int32_t w,
                                     int32_t h, int32_t hp, int32_t vp, void* p, vxr::VXRSurface** pp) override {
        return m_realEx->CreateAttachedSurface(t, f, x, y, w, h, hp, vp, p, pp);
    }

private:
    // Holds the created context; it serves every VXRContext and property call except AllocBuffer's
    // counting and refusal.
    vxr::VXRInterfacePtr_T<vxr::VXRContext> m_real;
    // The same context seen as VXRContextEx, used only by the extended methods.
    vxr::VXRInterfacePtr_TAdapted<vxr::VXRContextEx> m_realEx;
};

}  // namespace vxr::test

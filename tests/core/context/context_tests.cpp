// The context: device slots, initialisation and termination, lock answers, data
// objects on the host device and the cropped and attached size arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context/fakedevices.h"
#include "device/testsupport.h"
#include "support/tracecapture.h"
#include "vxr/context.h"
#include "vxr/surfaceformat.h"

using namespace vxr;

namespace {

// Every test starts from zeroed device logs and a fresh context. Reset comes before Install and
// before the context is created, so counts such as log.created and log.live start at zero. The
// creators are installed before any InitDX11 or InitKVB can run. The fixture holds two references:
// the created context and its VXRContextEx view.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        vxr::test::Reset();
        vxr::test::Install();
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_pContext));
        void* pView = nullptr;
        // Attach adopts the reference that QueryInterface handed out. The reference counts
        // asserted later (two held by the fixture) rest on this.
        ASSERT_EQ(VXR_OK, m_pContext->QueryInterface(VXRContextEx::IID(), &pView));
        m_pContextEx.Attach(static_cast<VXRContextEx*>(pView));
    }
    VXRInterfacePtr_T<VXRContext> m_pContext;
    VXRInterfacePtr_T<VXRContextEx> m_pContextEx;
};

// A null out pointer is refused. A created context carries exactly one reference, so two Releases
// bring it to zero.
TEST_F(ContextTest, CreateRefusesNullAndHandsOutOneReference) {
    EXPECT_EQ(VXR_FAIL, VXRCreateContext(nullptr));
    VXRContext* pContext = nullptr;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    // Acquire answers the new count. The count is 2 after creation's 1, so subtracting one checks
    // that creation gave exactly one reference.
    EXPECT_EQ(1, pContext->Acquire() - 1);
    pContext->Release();
    EXPECT_EQ(0, pContext->Release());
}

// Each of the four context interfaces answers with a view and adds one reference. An unknown
// interface is refused without touching the out pointer.
TEST_F(ContextTest, QueryInterfaceAnswersContextViewsOnly) {
    // One reference held by the fixture's context and one by its extension view.
    void* pView = nullptr;
    for (const VXRGuid* iid :
         {&VXRContext::IID(), &VXRContextEx::IID(), &VXRInterface::IID(), &VXRPropertyStorage::IID()}) {
        pView = nullptr;
        ASSERT_EQ(VXR_OK, m_pContext->QueryInterface(*iid, &pView));
        ASSERT_NE(nullptr, pView);
        // The count is 2 from the fixture, 3 after the query, and 4 after this Acquire.
        EXPECT_EQ(4, m_pContext->Acquire());  // 2 held + the query's + this one
        m_pContext->Release();
        // Both releases bring the count back to the fixture's 2, so every iteration starts from
        // the same count and expects 4 again.
        m_pContext->Release();  // the query's
    }
    // A non-null value that the refused query must leave as it is; a null start could not show
    // whether the call wrote null.
    pView = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(VXR_NO_INTERFACE, m_pContext->QueryInterface(VXRDevice::IID(), &pView));
    EXPECT_EQ(reinterpret_cast<void*>(0x1), pView);
}

// The host device is made on first request and then handed out again unchanged, through both
// GetDevice and GetHostDevice. Terminate drops it, and the next request makes a new one.
TEST_F(ContextTest, HostDeviceIsMadeOnceAndReleasedByTerminate) {
    VXRDevice* pFirst = m_pContextEx->GetDevice(VXR_MEMORY_HOST);
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(VXR_MEMORY_HOST, pFirst->GetType());
    EXPECT_EQ(pFirst, m_pContextEx->GetDevice(VXR_MEMORY_HOST));
    EXPECT_EQ(pFirst, m_pContextEx->GetHostDevice());
    EXPECT_EQ(VXR_OK, m_pContext->Terminate());
    // A new host device is made after Terminate; the old one was released (the
    // sanitizer reports a leak otherwise).
    EXPECT_NE(nullptr, m_pContextEx->GetHostDevice());
    // Terminate may be called repeatedly, including on a context that has nothing left to release,
    // and still answers VXR_OK.
    EXPECT_EQ(VXR_OK, m_pContext->Terminate());
    EXPECT_EQ(VXR_OK, m_pContext->Terminate());
}

// Before any initialisation, every non-host memory type finds no device. Only VXR_MEMORY_UNKNOWN
// reaches the unhandled-switch trace. An out-of-range value such as 77 answers null silently.
TEST_F(ContextTest, DeviceLookupByMemoryType) {
    vxr::test::TraceCapture trace;
    struct Case {
        VXR_MEMORY_TYPE type;
        size_t errorLines;
    };
    for (const Case& c : {Case{VXR_MEMORY_DX11, 0}, Case{VXR_MEMORY_KVB, 0}, Case{VXR_MEMORY_DX9, 0},
                          Case{VXR_MEMORY_OPENCL, 0}, Case{VXR_MEMORY_OPENGL, 0}, Case{VXR_MEMORY_GRALLOC, 0},
                          Case{static_cast<VXR_MEMORY_TYPE>(77), 0}, Case{VXR_MEMORY_UNKNOWN, 1}}) {
        // The capture is cleared per case so that the count belongs to this lookup alone.
        trace.Clear();
        EXPECT_EQ(nullptr, m_pContextEx->GetDevice(c.type)) << c.type;
        EXPECT_EQ(c.errorLines, trace.Count(L"VXRContextImpl", L"Unhandled case in switch statement file")) << c.type;
    }
}

// The DX9, OpenCL, OpenGL, XV and Gralloc families answer fixed values. Init, Lock and Unlock give
// VXR_NOT_SUPPORTED, and every getter gives null, whatever the arguments, including nulls.
TEST_F(ContextTest, DeviceFamiliesWithoutDevicesAnswerFixedValues) {
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->InitDX9(nullptr));
    EXPECT_EQ(nullptr, m_pContext->GetDX9(VXR_DX9));
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->LockDX9());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->UnlockDX9());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->InitOpenCL(nullptr));
    EXPECT_EQ(nullptr, m_pContext->GetOpenCLContext());
    EXPECT_EQ(nullptr, m_pContext->GetOpenCLCommandQueue());
    EXPECT_EQ(nullptr, m_pContext->GetOpenCLDeviceID());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->LockOpenCL());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->UnlockOpenCL());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->InitOpenGL(nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, m_pContext->GetOpenGLContext());
    EXPECT_EQ(nullptr, m_pContext->GetOpenGLDrawable());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->LockOpenGL());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->UnlockOpenGL());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->InitXV(nullptr));
    EXPECT_EQ(nullptr, m_pContext->GetXVDevice());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->LockXV());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->UnlockXV());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->InitGralloc(nullptr));
    EXPECT_EQ(nullptr, m_pContext->GetGrallocDevice());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->LockGralloc());
    EXPECT_EQ(VXR_NOT_SUPPORTED, m_pContext->UnlockGralloc());
}

// Before initialisation, Lock and Unlock of the Direct3D 11 and compute slots answer different
// codes. Lock gives VXR_NOT_IMPLEMENTED and Unlock gives VXR_NOT_INITIALIZED. The getters answer
// null.
TEST_F(ContextTest, LockAnswersWithoutDevices) {
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, m_pContext->LockDX11());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pContext->UnlockDX11());
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, m_pContextEx->LockKVB());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pContextEx->UnlockKVB());
    EXPECT_EQ(nullptr, m_pContext->GetDX11(VXR_DX11_0));
    EXPECT_EQ(nullptr, m_pContextEx->GetKVBContext());
    EXPECT_EQ(nullptr, m_pContextEx->GetKVBCommandQueue());
    EXPECT_EQ(nullptr, m_pContextEx->GetKVBDeviceID());
}

// Walks one Direct3D 11 slot through init, refused re-init, Terminate and a second init, checking
// through the creator's log what the device received.
TEST_F(ContextTest, Direct3D11SlotInitTerminateAndReinit) {
    void* const pNative = reinterpret_cast<void*>(0x1234);
    // The native pointer and the requested version go straight to the device's Init. The device is
    // created with the context's VXRContextEx view.
    ASSERT_EQ(VXR_OK, m_pContext->InitDX11(pNative, VXR_DX11_1));
    vxr::test::Log& log = vxr::test::DX11();
    EXPECT_EQ(1, log.created);
    EXPECT_EQ(pNative, log.initArgument);
    EXPECT_EQ(VXR_DX11_1, log.initVersion);
    EXPECT_EQ(m_pContextEx.GetPtr(), log.context);

    // GetDX11 answers the device's GetNativeDevice. The log's reaches stays at 11.0, so 11.0 gets
    // the native handle and 11.1 gets null.
    EXPECT_EQ(vxr::test::NativeDX11(), m_pContext->GetDX11(VXR_DX11_0));
    EXPECT_EQ(nullptr, m_pContext->GetDX11(VXR_DX11_1));  // the device does not reach 11.1
    VXRDevice* pDevice = m_pContextEx->GetDevice(VXR_MEMORY_DX11);
    ASSERT_NE(nullptr, pDevice);
    EXPECT_EQ(VXR_MEMORY_DX11, pDevice->GetType());
    // The extra reference is released at once. Otherwise Terminate could not destroy the device,
    // and log.live would not reach 0 below.
    EXPECT_EQ(2, pDevice->Acquire());  // lent: only the context holds a reference
    pDevice->Release();
    // With a device in the slot, Lock and Unlock succeed instead of giving the pre-init answers.
    EXPECT_EQ(VXR_OK, m_pContext->LockDX11());
    EXPECT_EQ(VXR_OK, m_pContext->UnlockDX11());

    // A second initialisation keeps the first device.
    EXPECT_EQ(VXR_ALREADY_INITIALIZED, m_pContext->InitDX11(nullptr, VXR_DX11_0));
    // The refused call creates no device, so the count stays at 1.
    EXPECT_EQ(1, log.created);
    EXPECT_EQ(pDevice, m_pContextEx->GetDevice(VXR_MEMORY_DX11));

    // Terminate destroys the device and empties the slot. Lock and Unlock return to the answers
    // from before initialisation.
    EXPECT_EQ(VXR_OK, m_pContext->Terminate());
    EXPECT_EQ(0, log.live);
    EXPECT_EQ(nullptr, m_pContext->GetDX11(VXR_DX11_0));
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(VXR_MEMORY_DX11));
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, m_pContext->LockDX11());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pContext->UnlockDX11());

    // A second init after Terminate creates a new device (created becomes 2), and its Init sees
    // this call's null argument.
    ASSERT_EQ(VXR_OK, m_pContext->InitDX11(nullptr, VXR_DX11_0));
    EXPECT_EQ(2, log.created);
    EXPECT_EQ(nullptr, log.initArgument);
    EXPECT_EQ(vxr::test::NativeDX11(), m_pContext->GetDX11(VXR_DX11_0));
}

TEST_F(ContextTest, ComputeSlotInitTerminateAndReinit) {
    // InitKVB takes no argument, and the context passes null to the device's Init.
    ASSERT_EQ(VXR_OK, m_pContextEx->InitKVB());
    vxr::test::Log& log = vxr::test::KVB();
    EXPECT_EQ(1, log.inits);
    EXPECT_EQ(nullptr, log.initArgument);  // the device makes its own context and queue
    EXPECT_EQ(vxr::test::NativeKVBContext(), m_pContextEx->GetKVBContext());
    EXPECT_EQ(vxr::test::NativeKVBQueue(), m_pContextEx->GetKVBCommandQueue());
    EXPECT_EQ(vxr::test::NativeKVBDevice(), m_pContextEx->GetKVBDeviceID());
    VXRDevice* pDevice = m_pContextEx->GetDevice(VXR_MEMORY_KVB);
    ASSERT_NE(nullptr, pDevice);
    EXPECT_EQ(VXR_MEMORY_KVB, pDevice->GetType());
    EXPECT_EQ(VXR_OK, m_pContextEx->LockKVB());
    EXPECT_EQ(VXR_OK, m_pContextEx->UnlockKVB());
    // A second InitKVB is refused without creating a device, as the unchanged created count shows.
    EXPECT_EQ(VXR_ALREADY_INITIALIZED, m_pContextEx->InitKVB());
    EXPECT_EQ(1, log.created);

    // Terminate empties every slot, the Direct3D 11 device before the compute device.
    ASSERT_EQ(VXR_OK, m_pContext->InitDX11(nullptr, VXR_DX11_0));
    EXPECT_EQ(VXR_OK, m_pContext->Terminate());
    EXPECT_EQ(0, log.live);
    EXPECT_EQ(0, vxr::test::DX11().live);
    EXPECT_LT(vxr::test::DX11().destroyedAt, log.destroyedAt);
    EXPECT_EQ(nullptr, m_pContextEx->GetKVBContext());
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(VXR_MEMORY_KVB));
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, m_pContextEx->LockKVB());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_pContextEx->UnlockKVB());
    // After Terminate the compute slot accepts a new init, which creates a second device.
    EXPECT_EQ(VXR_OK, m_pContextEx->InitKVB());
    EXPECT_EQ(2, log.created);
}

// A separate context is used so that its last Release can be observed; the fixture's context keeps
// its own references.
TEST_F(ContextTest, LastReleaseTerminates) {
    VXRContext* pContext = nullptr;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    ASSERT_EQ(VXR_OK, pContext->InitDX11(nullptr, VXR_DX11_0));
    void* pView = nullptr;
    ASSERT_EQ(VXR_OK, pContext->QueryInterface(VXRContextEx::IID(), &pView));
    ASSERT_EQ(VXR_OK, static_cast<VXRContextEx*>(pView)->InitKVB());
    // The view holds a reference of its own. Releasing it first lets the next Release reach 0, and
    // that last release terminates the context and destroys both devices.
    static_cast<VXRContextEx*>(pView)->Release();
    EXPECT_EQ(0, pContext->Release());
    EXPECT_EQ(0, vxr::test::DX11().live);
    EXPECT_EQ(0, vxr::test::KVB().live);
}

// A failed creation or initialisation answers its code with the call's text, leaves
// the slot empty (the new device is destroyed) and may be retried.
TEST_F(ContextTest, FailedDeviceInitialisationLeavesSlotsEmpty) {
    // One row per device family lets a single loop drive both InitDX11 and InitKVB, each with its
    // own log, memory type and expected trace texts.
    struct Family {
        vxr::test::Log& (*log)();
        VXR_RESULT (*init)(VXRContextEx*);
        VXR_MEMORY_TYPE type;
        const wchar_t* createText;
        const wchar_t* initText;
    };
    const Family families[] = {
        {&vxr::test::DX11, [](VXRContextEx* p) { return p->InitDX11(nullptr, VXR_DX11_0); }, VXR_MEMORY_DX11,
         L"VXRCreateDeviceDX11(this, &pDeviceDX11)", L"pDeviceDX11->Init(pDX11Device, dxVersionRequired)"},
        {&vxr::test::KVB, [](VXRContextEx* p) { return p->InitKVB(); }, VXR_MEMORY_KVB,
         L"VXRCreateDeviceKVB(this, &pDeviceKVB)", L"pDeviceKVB->Init(NULL)"},
    };
    for (const Family& f : families) {
        // Each family gets its own capture, so each text count covers only that family's three
        // attempts.
        vxr::test::TraceCapture trace;
        // A non-OK createResult makes the creator return before constructing anything. The context
        // passes this code through, and created stays 0.
        f.log().createResult = VXR_NOT_SUPPORTED;
        EXPECT_EQ(VXR_NOT_SUPPORTED, f.init(m_pContextEx.GetPtr()));
        EXPECT_EQ(1u, trace.Count(L"VXRContextImpl", f.createText));
        EXPECT_EQ(nullptr, m_pContextEx->GetDevice(f.type));

        f.log().createResult = VXR_OK;
        // Creation now succeeds, but Init fails, so the context must release the device it was
        // just given.
        f.log().initResult = VXR_OUT_OF_MEMORY;
        EXPECT_EQ(VXR_OUT_OF_MEMORY, f.init(m_pContextEx.GetPtr()));
        EXPECT_EQ(1u, trace.Count(L"VXRContextImpl", f.initText));
        // Only this second attempt constructed a device (created 1). A live count of 0 shows that
        // the context destroyed it when Init failed.
        EXPECT_EQ(1, f.log().created);
        EXPECT_EQ(0, f.log().live);
        EXPECT_EQ(nullptr, m_pContextEx->GetDevice(f.type));

        f.log().initResult = VXR_OK;
        // Clearing initResult lets the same context succeed on retry, so the failures left no
        // half-filled slot behind.
        EXPECT_EQ(VXR_OK, f.init(m_pContextEx.GetPtr()));
        EXPECT_NE(nullptr, m_pContextEx->GetDevice(f.type));
    }
}

// Allocating on the Direct3D 11 or compute type before initialisation answers VXR_NO_DEVICE and
// leaves the non-null markers in the out pointers unchanged.
TEST_F(ContextTest, DataObjectsFindNoDeviceBeforeInitialisation) {
    VXRSurface* pSurface = reinterpret_cast<VXRSurface*>(0x1);
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AllocSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 64, &pSurface));
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AllocSurface(VXR_MEMORY_KVB, VXR_SURFACE_NV12, 64, 64, &pSurface));
    VXRBuffer* pBuffer = reinterpret_cast<VXRBuffer*>(0x1);
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AllocBuffer(VXR_MEMORY_KVB, 64, &pBuffer));
    EXPECT_EQ(reinterpret_cast<VXRSurface*>(0x1), pSurface);
    EXPECT_EQ(reinterpret_cast<VXRBuffer*>(0x1), pBuffer);
}

// The host device serves plain buffers, surfaces and audio buffers without any initialisation
// call.
TEST_F(ContextTest, AllocatesBuffersSurfacesAndAudioOnTheHostDevice) {
    VXRInterfacePtr_T<VXRBuffer> pBuffer;
    ASSERT_EQ(VXR_OK, m_pContext->AllocBuffer(VXR_MEMORY_HOST, 100, &pBuffer));
    EXPECT_EQ(100u, pBuffer->GetSize());
    EXPECT_EQ(VXR_MEMORY_HOST, pBuffer->GetMemoryType());
    // Writing all 100 bytes through GetNative checks that the buffer really spans its reported
    // size.
    std::memset(pBuffer->GetNative(), 0x5A, 100);

    VXRInterfacePtr_T<VXRSurface> pSurface;
    ASSERT_EQ(VXR_OK, m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32, &pSurface));
    EXPECT_EQ(VXR_SURFACE_NV12, pSurface->GetFormat());
    // NV12 has two planes, and plane 0 carries the full 64 x 32 picture.
    EXPECT_EQ(2u, pSurface->GetPlanesCount());
    EXPECT_EQ(64, pSurface->GetPlaneAt(0)->GetWidth());
    EXPECT_EQ(32, pSurface->GetPlaneAt(0)->GetHeight());

    VXRInterfacePtr_T<VXRAudioBuffer> pAudio;
    ASSERT_EQ(VXR_OK, m_pContextEx->AllocAudioBuffer(VXR_MEMORY_HOST, VXRAF_S16, 480, 48000, 2, &pAudio));
    // The size is samples times channels times bytes per sample: 480 x 2 x 2 = 1920.
    EXPECT_EQ(480 * 2 * 2, pAudio->GetSize());
}

TEST_F(ContextTest, FailedAllocationsWriteNothingAndReportTheCall) {
    vxr::test::TraceCapture trace;
    VXRBuffer* pBuffer = reinterpret_cast<VXRBuffer*>(0x1);
    // Size 0 is refused by the buffer's own Alloc. The context passes that code up, traces the
    // failing call and writes nothing to the out pointer.
    EXPECT_EQ(VXR_INVALID_ARG, m_pContext->AllocBuffer(VXR_MEMORY_HOST, 0, &pBuffer));
    EXPECT_EQ(reinterpret_cast<VXRBuffer*>(0x1), pBuffer);
    EXPECT_EQ(1u, trace.Count(L"VXRContextImpl", L"pBuffer->Alloc(type, size)"));

    VXRSurface* pSurface = reinterpret_cast<VXRSurface*>(0x1);
    // With no such devices, the DX9, OpenGL, Gralloc and DX11 attach calls answer VXR_NO_DEVICE.
    // The host attach is refused because a 16-pixel BGRA row needs 16 x 4 = 64 bytes, and the
    // pitch given is 8.
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AttachDX9Surface(reinterpret_cast<void*>(0x10), &pSurface, nullptr));
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AttachOpenGLTexture(reinterpret_cast<void*>(0x10), &pSurface, nullptr));
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AttachGrallocSurface(reinterpret_cast<void*>(0x10), &pSurface, nullptr));
    EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AttachDX11Surface(reinterpret_cast<void*>(0x10), &pSurface, nullptr));
    EXPECT_EQ(VXR_INVALID_ARG, m_pContext->AttachHostSurface(VXR_SURFACE_BGRA, 16, 16, 8, 0,
                                                             reinterpret_cast<void*>(0x10), &pSurface, nullptr));
    EXPECT_EQ(reinterpret_cast<VXRSurface*>(0x1), pSurface);
    // Each wrapper names its own call.
    for (const wchar_t* text :
         {L"CreateAttachedSurface(VXR_MEMORY_DX9, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, pDX9Surface, ppSurface)",
          L"CreateAttachedSurface(VXR_MEMORY_OPENGL, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, hGLTextureID, ppSurface)",
          L"CreateAttachedSurface(VXR_MEMORY_GRALLOC, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, hGrallocSurface, "
          L"ppSurface)",
          L"CreateAttachedSurface(VXR_MEMORY_DX11, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, pDX11Surface, ppSurface)",
          L"CreateAttachedSurface(VXR_MEMORY_HOST, format, 0, 0, width, height, hPitch, vPitch, pData, "
          L"ppSurface)"}) {
        // Each attach wrapper forwards to CreateAttachedSurface, and its trace line quotes that
        // forwarding expression.
        EXPECT_EQ(1u, trace.Count(L"VXRContextImpl", text)) << text;
    }

    // Null out pointers are refused before anything is made.
    EXPECT_EQ(VXR_INVALID_POINTER, m_pContext->AllocBuffer(VXR_MEMORY_HOST, 16, nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, 16, nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER, m_pContextEx->AllocAudioBuffer(VXR_MEMORY_HOST, VXRAF_S16, 1, 1, 1, nullptr));
    EXPECT_EQ(VXR_INVALID_POINTER,
              m_pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 0, 0, 16, 16, 0, 0, nullptr));
}

// Counts release notifications, so a test can tell whether an observer was attached and how often
// it fired.
struct CountingBufferObserver : VXRBufferObserver {
    int calls = 0;
    void OnBufferMemoryRelease(VXRBuffer*) override { ++calls; }
};
struct CountingSurfaceObserver : VXRSurfaceObserver {
    int calls = 0;
    void OnSurfaceMemoryRelease(void*) override { ++calls; }
};

// An observer fires once when its attached object is released. A failed attach never registers it,
// so the count does not move.
TEST_F(ContextTest, AttachObserversOnlyAfterSuccess) {
    std::vector<uint8_t> memory(64 * 16 * 4);
    CountingBufferObserver bufferObserver;
    {
        VXRInterfacePtr_T<VXRBuffer> pBuffer;
        // The buffer wraps the caller's memory: GetNative answers the same address.
        ASSERT_EQ(VXR_OK, m_pContext->AttachHostBuffer(memory.data(), memory.size(), &pBuffer, &bufferObserver));
        EXPECT_EQ(memory.data(), pBuffer->GetNative());
    }
    // Leaving the scope released the only reference, which fires the observer exactly once.
    EXPECT_EQ(1, bufferObserver.calls);
    {
        VXRInterfacePtr_T<VXRBuffer> pBuffer;
        // Size 0 fails, so the observer is never attached, and this scope's end adds no call.
        EXPECT_NE(VXR_OK, m_pContext->AttachHostBuffer(memory.data(), 0, &pBuffer, &bufferObserver));
    }
    EXPECT_EQ(1, bufferObserver.calls);

    CountingSurfaceObserver surfaceObserver;
    {
        VXRInterfacePtr_T<VXRSurface> pSurface;
        // A 64 x 16 BGRA picture with a row pitch of 256 = 64 x 4 bytes and 16 rows fills the
        // 4096-byte vector exactly.
        ASSERT_EQ(VXR_OK, m_pContext->AttachHostSurface(VXR_SURFACE_BGRA, 64, 16, 256, 16, memory.data(), &pSurface,
                                                        &surfaceObserver));
        EXPECT_EQ(memory.data(), pSurface->GetPlaneAt(0)->GetNative());
    }
    EXPECT_EQ(1, surfaceObserver.calls);
    {
        VXRInterfacePtr_T<VXRSurface> pSurface;
        // A failed attach leaves the surface observer unregistered as well.
        EXPECT_EQ(VXR_NO_DEVICE, m_pContext->AttachDX9Surface(memory.data(), &pSurface, &surfaceObserver));
    }
    EXPECT_EQ(1, surfaceObserver.calls);
}

// Allocation size of a cropped surface: the larger of pitch and rectangle.
TEST_F(ContextTest, CroppedSurfaceArithmetic) {
    // The allocation is max(hPitch, x + width) wide and max(vPitch, y + height) high. hPitch is in
    // bytes and is turned into pixels by the pixel size: 1024 bytes of BGRA make 256 pixels, which
    // beats 100. In the last row, 16 bytes make 4 pixels, which lose to 4 + 100 = 104, and 10 rows
    // lose to 2 + 50 = 52. With zero pitches, 16 + 1920 = 1936 and 8 + 1080 = 1088.
    struct Case {
        VXR_SURFACE_FORMAT format;
        int32_t x, y, width, height, hPitch, vPitch;
        int32_t allocWidth, allocHeight;
    };
    for (const Case& c : {Case{VXR_SURFACE_NV12, 16, 8, 1920, 1080, 2048, 1088, 2048, 1088},
                          Case{VXR_SURFACE_NV12, 16, 8, 1920, 1080, 0, 0, 1936, 1088},
                          Case{VXR_SURFACE_BGRA, 0, 0, 100, 50, 1024, 0, 256, 50},
                          Case{VXR_SURFACE_BGRA, 4, 2, 100, 50, 16, 10, 104, 52}}) {
        VXRInterfacePtr_T<VXRSurface> pSurface;
        // The plane keeps the requested rectangle as its offsets and size; only the pitches grow.
        ASSERT_EQ(VXR_OK, m_pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, c.format, c.x, c.y, c.width, c.height,
                                                            c.hPitch, c.vPitch, &pSurface));
        VXRPlane* pPlane = pSurface->GetPlaneAt(0);
        EXPECT_EQ(c.x, pPlane->GetOffsetX());
        EXPECT_EQ(c.y, pPlane->GetOffsetY());
        EXPECT_EQ(c.width, pPlane->GetWidth());
        EXPECT_EQ(c.height, pPlane->GetHeight());
        // The host device may round the allocation up, by less than one alignment step.
        const int32_t pixelSize = VXRSurfaceGetPlanePixelSizeInBytes(c.format, 0);
        // The pitch is accepted anywhere from the computed width in bytes up to, but not
        // including, 256 more pixels. Rows may add fewer than 64.
        EXPECT_GE(pPlane->GetHPitch(), c.allocWidth * pixelSize);
        EXPECT_LT(pPlane->GetHPitch(), (c.allocWidth + 256) * pixelSize);
        EXPECT_GE(pPlane->GetVPitch(), c.allocHeight);
        EXPECT_LT(pPlane->GetVPitch(), c.allocHeight + 64);
    }
}

// Formats with no pixel size are refused, as are rectangles whose right edge passes the int32
// range (0x7FFFFFF0 + 0x100 > 0x7FFFFFFF) or that start at a negative x. The out pointer stays
// untouched.
TEST_F(ContextTest, CroppedSurfaceRefusesFormatsWithoutPixelsAndBadRectangles) {
    VXRSurface* pSurface = reinterpret_cast<VXRSurface*>(0x1);
    EXPECT_EQ(VXR_INVALID_ARG,
              m_pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, VXR_SURFACE_UNKNOWN, 0, 0, 16, 16, 64, 16, &pSurface));
    EXPECT_EQ(VXR_INVALID_ARG, m_pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, static_cast<VXR_SURFACE_FORMAT>(999),
                                                                 0, 0, 16, 16, 64, 16, &pSurface));
    EXPECT_EQ(VXR_INVALID_ARG, m_pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 0x7FFFFFF0, 0,
                                                                 0x100, 16, 0, 0, &pSurface));
    EXPECT_EQ(VXR_INVALID_ARG,
              m_pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, -2, 0, 16, 16, 0, 0, &pSurface));
    EXPECT_EQ(reinterpret_cast<VXRSurface*>(0x1), pSurface);
}

// With zero pitches, the surface takes its pitch from the picture: 640 x 4 = 2560 bytes and 480
// rows, matching the caller's block exactly.
TEST_F(ContextTest, AttachedSurfaceCoversExactlyTheCallersBlock) {
    // 640 x 480 BGRA rows of 2560 bytes in a block of exactly that size.
    std::vector<uint8_t> block(2560 * 480);
    VXRInterfacePtr_T<VXRSurface> pSurface;
    ASSERT_EQ(VXR_OK, m_pContextEx->CreateAttachedSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 0, 0, 640, 480, 0, 0,
                                                          block.data(), &pSurface));
    EXPECT_EQ(2560, pSurface->GetPlaneAt(0)->GetHPitch());
    EXPECT_EQ(480, pSurface->GetPlaneAt(0)->GetVPitch());
    pSurface.Reset();

    // A crop inside a larger block: pitch and rows of the caller are kept.
    ASSERT_EQ(VXR_OK, m_pContextEx->CreateAttachedSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 8, 4, 100, 50, 2560, 480,
                                                          block.data(), &pSurface));
    VXRPlane* pPlane = pSurface->GetPlaneAt(0);
    EXPECT_EQ(2560, pPlane->GetHPitch());
    EXPECT_EQ(480, pPlane->GetVPitch());
    EXPECT_EQ(8, pPlane->GetOffsetX());
    EXPECT_EQ(4, pPlane->GetOffsetY());
    EXPECT_EQ(100, pPlane->GetWidth());
    EXPECT_EQ(50, pPlane->GetHeight());
}

// A pitch or row count too small for the rectangle describes a block the surface
// would overrun: refused, not raised.
TEST_F(ContextTest, AttachedSurfaceRefusesPitchesTooSmallForThePicture) {
    // Each case is too small for its rectangle. 2000 < 640 x 4 and 2559 < 2560. (4 + 636) x 4 =
    // 2560 > 2559. 479 rows are fewer than 480, and 2 + 478 = 480 > 479. Negative offsets and
    // pitches are refused as well.
    std::vector<uint8_t> block(2000 * 480);
    struct Case {
        int32_t x, y, width, height, hPitch, vPitch;
    };
    for (const Case& c : {Case{0, 0, 640, 480, 2000, 0}, Case{0, 0, 640, 480, 2559, 480}, Case{4, 0, 636, 480, 2559, 0},
                          Case{0, 0, 500, 480, 2000, 479}, Case{0, 2, 500, 478, 0, 479}, Case{-1, 0, 10, 10, 0, 0},
                          Case{0, 0, 10, 10, -4, 0}}) {
        VXRSurface* pSurface = reinterpret_cast<VXRSurface*>(0x1);
        EXPECT_EQ(VXR_INVALID_ARG,
                  m_pContextEx->CreateAttachedSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, c.x, c.y, c.width, c.height,
                                                      c.hPitch, c.vPitch, block.data(), &pSurface))
            << c.x << "," << c.y << " " << c.width << "x" << c.height << " " << c.hPitch << "/" << c.vPitch;
        // A refused attach writes nothing to the out pointer.
        EXPECT_EQ(reinterpret_cast<VXRSurface*>(0x1), pSurface);
    }
}

// Terminate with a buffer and a surface still alive warns once, naming the host device
// and the two objects, and still empties the slot; the same steps with the objects
// released first trace nothing. The test holds the device so that the objects can
// still be released after Terminate.
TEST_F(ContextTest, TerminateWarnsOfDataObjectsStillHoldingDeviceMemory) {
    // Runs the same steps twice: once with the objects released after Terminate, once with them
    // released before it. The warning appears only in the first run.
    for (const bool releaseFirst : {false, true}) {
        SCOPED_TRACE(releaseFirst ? "released first" : "released after Terminate");
        vxr::test::QuietTraceCapture trace(L"VXRContextImpl", VXR_TRACE_WARNING);
        // Holding the old device keeps its address from being reused, so the inequality below
        // really shows that a new host device was made.
        VXRInterfacePtr_T<VXRDevice> pDevice = m_pContextEx->GetHostDevice();
        VXRInterfacePtr_T<VXRBuffer> pBuffer;
        VXRInterfacePtr_T<VXRSurface> pSurface;
        ASSERT_EQ(VXR_OK, m_pContext->AllocBuffer(VXR_MEMORY_HOST, 1024, &pBuffer));
        ASSERT_EQ(VXR_OK, m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 64, &pSurface));
        if (releaseFirst) {
            pBuffer.Reset();
            pSurface.Reset();
        }
        EXPECT_EQ(VXR_OK, m_pContext->Terminate());
        // Terminate emptied the host slot even with live objects, so this call makes a new device.
        EXPECT_NE(pDevice.GetPtr(), m_pContextEx->GetHostDevice());

        const std::vector<std::wstring> warnings =
            trace.With(L"VXRContextImpl", vxr::test::LevelName(VXR_TRACE_WARNING));
        if (releaseFirst) {
            EXPECT_EQ(0u, trace.Count());
        } else {
            ASSERT_EQ(1u, warnings.size());
            EXPECT_NE(std::wstring::npos, warnings[0].find(L"HOST"));
            // The single warning names the memory type and the count of live objects: one buffer
            // plus one surface.
            EXPECT_NE(std::wstring::npos, warnings[0].find(L" 2 live"));
        }
        // The objects are released before pDevice, which was declared first and is destroyed last,
        // so they go while their device is still alive.
        pSurface.Reset();
        pBuffer.Reset();
    }
}

// Terminate releases devices but keeps the context's properties. GetHostDevice gives Terminate
// something to release.
TEST_F(ContextTest, PropertiesSurviveTerminate) {
    ASSERT_EQ(VXR_OK, m_pContext->SetProperty(L"AppValue", static_cast<int64_t>(7)));
    m_pContextEx->GetHostDevice();
    EXPECT_EQ(VXR_OK, m_pContext->Terminate());
    int64_t value = 0;
    EXPECT_EQ(VXR_OK, m_pContext->GetProperty(L"AppValue", &value));
    EXPECT_EQ(7, value);
}

}  // namespace

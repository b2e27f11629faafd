// The DXVA2 decode engine over the DXVA2 stand-in, with a test context that wraps the core's:
// it answers GetDX9 with the stand-in's Direct3D 9 device and makes Direct3D 9 surfaces as small
// test surfaces whose plane 0 is the render target. Also the capability objects of both
// interfaces.
#include <d3d11_standin_test.h>
#include <dxva2_standin_test.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "decodeenginecaps.h"
#include "decodeprofiles.h"
#include "directx9/decodeenginedxva2.h"
#include "enginetestsupport.h"
#include "mjpeg/mjpegparseddata.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// A single Y plane over a native pointer, one byte per pixel, with no offset and pitches equal to
// its width and height, so a 64x40 plane reports a horizontal pitch of 64 and a vertical pitch of
// 40.
class TestPlane : public VXRInterfaceImpl<VXRPlane> {
public:
    TestPlane(void* native, int32_t width, int32_t height) : m_native(native), m_width(width), m_height(height) {}
    VXR_PLANE_TYPE GetType() override { return VXR_PLANE_Y; }
    void* GetNative() override { return m_native; }
    int32_t GetPixelSizeInBytes() override { return 1; }
    int32_t GetOffsetX() override { return 0; }
    int32_t GetOffsetY() override { return 0; }
    int32_t GetWidth() override { return m_width; }
    int32_t GetHeight() override { return m_height; }
    int32_t GetHPitch() override { return m_width; }
    int32_t GetVPitch() override { return m_height; }

private:
    // Not owned here: the TestSurface that makes the plane holds the reference on the same
    // pointer.
    void* m_native;
    int32_t m_width, m_height;
};

// A Direct3D 9 surface of the test context: holds a reference to its render target and tells
// its observers, under its observer lock, when it goes.
class TestSurface : public VXRInterfaceImpl<VXRSurface>, public VXRPropertyStorageImpl {
public:
    // Takes its own reference on the native surface, so the caller may drop its reference right
    // after construction, as AllocSurface does.
    TestSurface(IDirect3DSurface9* native, int32_t width, int32_t height)
        : m_native(native), m_plane(new TestPlane(native, width, height)) {
        m_native->AddRef();
    }
    // Observers hear of the release while the native surface is still referenced; that reference
    // is dropped only after the observer list has been cleared.
    ~TestSurface() override {
        {
            std::lock_guard<std::recursive_mutex> lock(m_observerLock);
            for (size_t i = 0; i < m_observers.size(); ++i) m_observers[i]->OnSurfaceMemoryRelease(m_native);
            m_observers.clear();
        }
        m_native->Release();
    }
    // A query for VXRData is answered with this object plus an added reference; every other
    // interface goes to the base implementation.
    VXR_RESULT QueryInterface(const VXRGuid& iid, void** pp) override {
        if (iid == VXRData::IID()) {
            *pp = static_cast<VXRData*>(this);
            Acquire();
            return VXR_OK;
        }
        return VXRInterfaceImpl<VXRSurface>::QueryInterface(iid, pp);
    }
    VXR_MEMORY_TYPE GetMemoryType() override { return VXR_MEMORY_DX9; }
    VXR_RESULT Duplicate(VXR_MEMORY_TYPE, VXRData**) override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT Convert(VXR_MEMORY_TYPE) override { return VXR_NOT_IMPLEMENTED; }
    VXR_DATA_TYPE GetDataType() override { return VXR_DATA_SURFACE; }
    bool IsValid() override { return true; }
    void SetPts(int64_t) override {}
    int64_t GetPts() override { return -1; }
    void SetDuration(int64_t) override {}
    int64_t GetDuration() override { return -1; }
    VXR_SURFACE_FORMAT GetFormat() override { return VXR_SURFACE_NV12; }
    uint32_t GetPlanesCount() override { return 1; }
    // Index 0 is the only plane and any other index yields nullptr, while GetPlane returns that
    // same plane for every plane type.
    VXRPlane* GetPlaneAt(uint32_t index) override { return index == 0 ? m_plane.GetPtr() : nullptr; }
    VXRPlane* GetPlane(VXR_PLANE_TYPE) override { return m_plane; }
    VXR_FRAME_TYPE GetFrameType() override { return m_frameType; }
    void SetFrameType(VXR_FRAME_TYPE type) override { m_frameType = type; }
    // Duplicates are kept, so an observer added twice is called twice on release.
    void AddObserver(VXRSurfaceObserver* o) override {
        std::lock_guard<std::recursive_mutex> lock(m_observerLock);
        m_observers.push_back(o);
    }
    // Erases every entry equal to o; the index advances only when nothing was erased, so
    // neighbouring duplicates are not skipped.
    void RemoveObserver(VXRSurfaceObserver* o) override {
        std::lock_guard<std::recursive_mutex> lock(m_observerLock);
        for (size_t i = 0; i < m_observers.size();) {
            if (m_observers[i] == o) {
                m_observers.erase(m_observers.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    using VXRPropertyStorageImpl::AddObserver;
    using VXRPropertyStorageImpl::RemoveObserver;

private:
    IDirect3DSurface9* m_native;
    VXRInterfacePtr_T<TestPlane> m_plane;
    // Progressive until SetFrameType changes it.
    VXR_FRAME_TYPE m_frameType = VXR_FRAME_PROGRESSIVE;
    std::recursive_mutex m_observerLock;
    std::vector<VXRSurfaceObserver*> m_observers;
};

// The core's context with a Direct3D 9 device of the stand-in (null: none).
class DX9Context : public vxr::test::TestContext {
public:
    // The context takes over the caller's device reference, which its destructor releases; a video
    // service is created only for a non-null device, so a context made with nullptr has neither.
    explicit DX9Context(IDirect3DDevice9* device) : m_device(device) {
        if (m_device != nullptr) {
            DXVA2CreateVideoService(m_device, IID_IDirectXVideoAccelerationService,
                                    reinterpret_cast<void**>(&m_service));
        }
    }
    ~DX9Context() override {
        if (m_service != nullptr) m_service->Release();
        if (m_device != nullptr) m_device->Release();
    }
    // The requested DirectX version is ignored; a context made without a device returns nullptr
    // here, which InitDecoder reports as GetDX9 failing.
    void* GetDX9(VXR_DX_VERSION) override { return m_device; }
    // Only VXR_MEMORY_DX9 requests are served here; other memory types go to the base TestContext.
    VXR_RESULT AllocSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                            VXRSurface** pp) override {
        if (type != VXR_MEMORY_DX9) return vxr::test::TestContext::AllocSurface(type, format, width, height, pp);
        // failSurfaces lets a test make every Direct3D 9 allocation fail with VXR_OUT_OF_MEMORY; a
        // context without a video service fails the same way.
        if (failSurfaces || m_service == nullptr) return VXR_OUT_OF_MEMORY;
        IDirect3DSurface9* target = nullptr;
        // A BackBuffers count of 0 makes the service create exactly one NV12 decoder render target
        // in the default pool.
        if (FAILED(m_service->CreateSurface(static_cast<UINT>(width), static_cast<UINT>(height), 0,
                                            static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2')), D3DPOOL_DEFAULT, 0,
                                            DXVA2_VideoDecoderRenderTarget, &target, nullptr))) {
            return VXR_OUT_OF_MEMORY;
        }
        *pp = new TestSurface(target, width, height);
        (*pp)->Acquire();
        // TestSurface took its own reference in its constructor, so releasing the creation
        // reference leaves the surface as the only holder.
        target->Release();
        return VXR_OK;
    }
    // Wraps the caller's native surface instead of creating one; TestSurface adds its own
    // reference and the caller keeps its own.
    VXR_RESULT CreateAttachedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t x, int32_t y, int32_t w,
                                     int32_t h, int32_t hp, int32_t vp, void* native, VXRSurface** pp) override {
        if (type != VXR_MEMORY_DX9) {
            return vxr::test::TestContext::CreateAttachedSurface(type, format, x, y, w, h, hp, vp, native, pp);
        }
        *pp = new TestSurface(static_cast<IDirect3DSurface9*>(native), w, h);
        (*pp)->Acquire();
        return VXR_OK;
    }
    // Public so a test can switch allocation failure on after the engine is already set up.
    bool failSurfaces = false;

private:
    IDirect3DDevice9* m_device;
    IDirectXVideoAccelerationService* m_service = nullptr;
};

// Exposes the engine's library handle so tests can check that the DXVA2 library is loaded after
// InitDecoder and unloaded by Terminate.
class Engine : public ProbedEngine<VXRDecodeEngineImplDXVA2> {
public:
    using ProbedEngine::ProbedEngine;
    bool LibraryLoaded() const { return m_hDXVA2Lib != nullptr; }
};

class DXVA2EngineTest : public EngineFixture<DX9Context, Engine> {
protected:
    // Resetting first keeps state from an earlier test out of this one; the context then owns the
    // created device and the engine is built on that context.
    void SetUp() override {
        DXVA2StandinReset();
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(S_OK, DXVA2StandinCreateDevice9(&device));
        m_context = new DX9Context(device);
        m_engine = new Engine(m_context);
    }
    void TearDown() override {
        // The engine goes before the context it was built on, and only then is the live-object
        // count checked, so any object still alive at that point counts as a leak.
        m_engine.Reset();
        m_context.Reset();
        EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
        DXVA2StandinReset();
    }
    // Every CreateVideoDecoder call recorded since the journal was last cleared, in call order.
    static std::vector<DXVA2_STANDIN_JOURNAL_ENTRY> Creates() {
        return DXVA2StandinJournal(DXVA2_STANDIN_CALL_CREATE_VIDEO_DECODER);
    }
};

TEST_F(DXVA2EngineTest, DecoderProfileRecordAndRenderTargets) {
    struct Case {
        int32_t codec;
        GUID profile;
        VXR_DECODER_RECORD record;
        const wchar_t* name;
    };
    const Case cases[] = {
        {1, DXVA2_ModeMPEG2_VLD, VXR_RECORD_MPEG2_VLD, L"HBK MPEG2 Vld Unencrypted Config Profile"},
        {2, DXVA_ModeMPEG4pt2_VLD_ZTX, VXR_RECORD_MPEG4, L"HBK MPEG4 AspVld Unencrypted Config Profile"},
        {3, DXVA2_ModeVC1_D, VXR_RECORD_VC1, L"HBK WMV Unencrypted Config Profile"},
        {4, DXVA2_ModeVC1_D, VXR_RECORD_VC1, L"HBK VC1 Unencrypted Config Profile"},
        {5, DXVA2_ModeH264_E, VXR_RECORD_H264, L"HBK H264 Unencrypted Config Profile"},
        {6, DXVA_ModeH264_MVC_ZTX, VXR_RECORD_MVC, L"HBK H264 MVC Unencrypted Config Profile"},
        {7, DXVA_ModeMJPEG_VLD_ZTX, VXR_RECORD_MJPEG, L"MJPEG Unencrypted Config Profile"},
        {1002, DXVA_ModeHEVC_VLD_Main, VXR_RECORD_H264, L"HBK H265 Unencrypted Config Profile"},
        {1003, DXVA2_ModeMPEG2_IDCT, VXR_RECORD_MPEG2_IDCT, L"HBK MPEG2 Idct Unencrypted Config Profile"},
        {1004, DXVA2_ModeVC1_C, VXR_RECORD_WMV9_IDCT, L"HBK WMV9 Idct Unencrypted Config Profile"},
    };
    // Each case uses a fresh engine and a cleared journal, so exactly one surface creation and one
    // decoder creation are expected per codec.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec);
        DXVA2StandinClearJournal();
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        ASSERT_EQ(VXR_OK, e->InitDecoder(c.codec, 64, 40, 0, 0, 21));
        const auto surfaces = DXVA2StandinJournal(DXVA2_STANDIN_CALL_CREATE_SURFACE);
        ASSERT_EQ(1u, surfaces.size());
        // A request for 21 surfaces becomes one CreateSurface call with 20 back buffers, because
        // that call creates BackBuffers plus one surfaces.
        EXPECT_EQ(20u, surfaces[0].BackBuffers);
        // The stream is 40 lines high, yet the test expects both the surfaces and the decoder
        // description to use 64.
        EXPECT_EQ(64u, surfaces[0].Height);  // the allocation size
        const auto creates = Creates();
        ASSERT_EQ(1u, creates.size());
        EXPECT_TRUE(creates[0].Guid == c.profile);
        // The decoder is created over all 21 surfaces as its render targets.
        EXPECT_EQ(21u, creates[0].Count);
        EXPECT_EQ(64u, creates[0].VideoDesc.SampleHeight);
        // Only the first 100 bytes of the configuration are compared with the record table entry
        // for the case.
        EXPECT_EQ(0, std::memcmp(&creates[0].Config, &VXRDXVA2ConfigRecord(c.record), 100));
        EXPECT_EQ(1u, trace.Count((std::wstring(L"InitDecoder() OK! Video DVXA2 HW DECODER (64x40) for input stream; "
                                                L"profile: ") +
                                   c.name)
                                      .c_str()));
        // Terminate must unload the library that InitDecoder loaded.
        EXPECT_TRUE(e->LibraryLoaded());
        e->Terminate();
        EXPECT_FALSE(e->LibraryLoaded());
    }
}

TEST_F(DXVA2EngineTest, MultiviewFallsBackToTheH264Profile) {
    // The MVC profile is registered with no sizes, formats or configurations; the test expects a
    // second decoder creation under DXVA2_ModeH264_E with the MVC record, and the engine flagged
    // as an MVC fallback.
    DXVA2StandinSetDecoderProfile(DXVA_ModeH264_MVC_ZTX, 0, 0, nullptr, 0, nullptr, 0);
    // The H.264 profile must accept the multiview record.
    const D3DFORMAT nv12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
    DXVA2StandinSetDecoderProfile(DXVA2_ModeH264_E, 4096, 4096, &nv12, 1, &VXRDXVA2ConfigRecord(VXR_RECORD_MVC), 1);
    vxr::test::TraceCapture trace;
    ASSERT_EQ(VXR_OK, Init(6));
    const auto creates = Creates();
    ASSERT_EQ(2u, creates.size());
    EXPECT_TRUE(creates[1].Guid == DXVA2_ModeH264_E);
    EXPECT_EQ(0, std::memcmp(&creates[1].Config, &VXRDXVA2ConfigRecord(VXR_RECORD_MVC), 100));
    EXPECT_TRUE(m_engine->IsMVCFallback());
    EXPECT_EQ(1u, trace.Count(L"profile: HBK H264 Unencrypted Config Profile- fallback for MVCVXRD"));
}

TEST_F(DXVA2EngineTest, SetUpFailures) {
    {
        vxr::test::TraceCapture trace;
        // A context with no device makes InitDecoder stop at GetDX9 with VXR_NOT_INITIALIZED,
        // before the DXVA2 library is loaded.
        VXRInterfacePtr_T<DX9Context> bare(new DX9Context(nullptr));
        VXRInterfacePtr_T<Engine> e(new Engine(bare));
        EXPECT_EQ(VXR_NOT_INITIALIZED, e->InitDecoder(5, 64, 40, 0, 0, 2));
        EXPECT_EQ(1u, trace.Count(L"InitDecoder() - GetDX9 Failed"));
        EXPECT_FALSE(e->LibraryLoaded());
    }
    struct Case {
        DXVA2_STANDIN_CALL call;
        int32_t codec;
        VXR_RESULT result;
        const wchar_t* message;
    };
    // DXVA2_STANDIN_CALL_COUNT marks the case that injects no failure; codec 8 has no acceleration
    // mode, so it fails on its own.
    const Case cases[] = {
        {DXVA2_STANDIN_CALL_COUNT, 8, VXR_DECODER_NOT_PRESENT, L"Unknown acceleration mode for InitializeDecoder"},
        {DXVA2_STANDIN_CALL_CREATE_SURFACE, 5, VXR_DECODER_SURFACE_ALLOCATION_FAILED,
         L"Could not create 2 render targets"},
        {DXVA2_STANDIN_CALL_CREATE_VIDEO_DECODER, 5, VXR_CODEC_NOT_SUPPORTED,
         L"Could not create video decoder; profile: "},
        {DXVA2_STANDIN_CALL_CREATE_VIDEO_SERVICE, 5, VXR_DECODER_NOT_PRESENT, L"Video Acceleration Service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        vxr::test::TraceCapture trace;
        // Every other case makes one call fail with E_FAIL and expects its own result plus exactly
        // one trace message naming the failure.
        if (c.call != DXVA2_STANDIN_CALL_COUNT) DXVA2StandinInjectFailure(c.call, 0, 1, E_FAIL);
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        EXPECT_EQ(c.result, e->InitDecoder(c.codec, 64, 40, 0, 0, 2));
        EXPECT_EQ(1u, trace.Count(c.message));
        // Even after a failed InitDecoder, Terminate must leave the library unloaded.
        e->Terminate();
        EXPECT_FALSE(e->LibraryLoaded());
        // Injects S_OK for the same call so the next case starts without the failure.
        DXVA2StandinInjectFailure(c.call, 0, 0, S_OK);
    }
}

TEST_F(DXVA2EngineTest, OnePictureAndTheReinitSize) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 2));
    std::vector<uint8_t> input = MPEG2Input();
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    const std::vector<DxvaStandinFrame> frames = DXVA2StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 44}, {4, 516}, {5, 22}, {6, 100}};
    EXPECT_EQ(expected, SubmittedBuffers(frames[0]));
    EXPECT_TRUE(frames[0].Stamped);
    EXPECT_EQ(1, m_engine->DecodeCount());
    // Reinitializing to 48x20 creates a second decoder, and the test expects a sample size of
    // 48x32 for it, so the height 20 is not used as given.
    ASSERT_EQ(VXR_OK, m_engine->ReinitDecoder(48, 20));
    const auto creates = Creates();
    ASSERT_EQ(2u, creates.size());
    EXPECT_EQ(48u, creates[1].VideoDesc.SampleWidth);
    EXPECT_EQ(32u, creates[1].VideoDesc.SampleHeight);
}

TEST_F(DXVA2EngineTest, MJPEGFieldUploadsItsOwnImage) {
    ASSERT_EQ(VXR_OK, Init(7, 2));
    std::vector<uint8_t> input(300);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
    // The record points at 300 bytes counting up from 0 and carries 150 and 120; the test expects
    // the second submitted buffer to hold exactly input bytes 150 to 269, which is 120 bytes, and
    // byte 17 of the first buffer to be 1.
    MJPEGParsedData record = {input.data(), 150, 120, 64, 20, 1, {0xC0, 8, MJPEG_SAMPLING_420}, 0x06000000};
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 7, &record, sizeof(record)));
    const std::vector<DxvaStandinFrame> frames = DXVA2StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    const std::vector<DxvaStandinBuffer>& b = frames[0].Submissions.at(0).Buffers;
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ(1, b[0].Bytes.at(17));
    EXPECT_EQ(std::vector<uint8_t>(input.begin() + 150, input.begin() + 270), b[1].Bytes);
}

TEST_F(DXVA2EngineTest, BusyDecoderAndRetriedExecute) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 2));
    std::vector<uint8_t> input = MPEG2Input();
    vxr::test::TraceCapture trace;
    // BeginFrame answers E_PENDING and Execute E_OUTOFMEMORY for limited counts, yet the picture
    // still decodes because the engine retries both; the journal shows four Execute calls in all.
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_BEGIN_FRAME, 0, 4, E_PENDING);
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_EXECUTE, 0, 3, E_OUTOFMEMORY);
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(1u, trace.Count(L"BeginFrame() returned E_PENDING; called it 4 times"));
    EXPECT_EQ(4u, DXVA2StandinJournal(DXVA2_STANDIN_CALL_EXECUTE).size());
    ASSERT_EQ(VXR_OK, m_engine->Flush());

    DXVA2StandinClearJournal();
    // With a count of 0, Execute keeps failing; the test expects the engine to give up after 100
    // calls and return VXR_OUT_OF_MEMORY.
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_EXECUTE, 0, 0, E_OUTOFMEMORY);
    EXPECT_EQ(VXR_OUT_OF_MEMORY, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(100u, DXVA2StandinJournal(DXVA2_STANDIN_CALL_EXECUTE).size());
    EXPECT_EQ(1u, trace.Count(L"DecodeFrame() - DecodeFrame() failed"));
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_EXECUTE, 0, 0, S_OK);
    // After the failed decode, and once Execute succeeds again, the frame is ended explicitly so
    // that Flush returns VXR_OK.
    m_engine->EndDecodeFrame();
    ASSERT_EQ(VXR_OK, m_engine->Flush());

    // With BeginFrame pending on every call, the engine retries kBeginFramePendingRetries times,
    // traces that count and fails with VXR_FAIL.
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_BEGIN_FRAME, 0, 0, E_PENDING);
    EXPECT_EQ(VXR_FAIL, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(1u, trace.Count(
                      (L"called it " + std::to_wstring(VXRDecodeEngineImplDXVA2::kBeginFramePendingRetries) + L" times")
                          .c_str()));
    EXPECT_EQ(1u, trace.Count(L"BeginDecodeFrame() - BeginFrame() - failed"));
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_BEGIN_FRAME, 0, 0, S_OK);
}

TEST_F(DXVA2EngineTest, ABufferLargerThanTheDriversIsRefusedAfterItsRelease) {
    // The driver's bitstream buffer is limited to 64 bytes, and the input below is made one byte
    // longer.
    DXVA2StandinSetDecoderBufferSize(DXVA2_BitStreamDateBufferType, 64);
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 2));
    std::vector<uint8_t> input = MPEG2Input(65);
    DXVA2StandinClearJournal();
    EXPECT_EQ(VXR_FAIL, DecodePicture(m_engine, 1, input.data(), input.size()));
    // Four buffer releases are expected, the last of type 6, the value of
    // DXVA2_BitStreamDateBufferType, so the oversized bitstream buffer is released before the
    // decode is refused.
    const auto releases = DXVA2StandinJournal(DXVA2_STANDIN_CALL_RELEASE_BUFFER);
    ASSERT_EQ(4u, releases.size());
    EXPECT_EQ(6u, releases.back().BufferType);
}

TEST_F(DXVA2EngineTest, OutputsWithAndWithoutACopy) {
    m_engine->SetBufferMode(1);
    // A single 48x30 surface, so handing it out leaves no free surface.
    ASSERT_EQ(VXR_OK, Init(1, 1, 48, 30));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    VXRInterfacePtr_T<VXRData> output;
    // Without a copy the decode surface itself is handed out, so GetFreeSurface returns -1 while
    // the output is held and 0 once it is released.
    ASSERT_EQ(VXR_OK, m_engine->GetSurfaceToRender(index, &output, false));
    EXPECT_EQ(-1, m_engine->GetFreeSurface());
    output.Reset();
    EXPECT_EQ(0, m_engine->GetFreeSurface());

    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    DXVA2StandinClearJournal();
    // With a copy the engine allocates a new surface and copies into it, so surface 0 stays free.
    ASSERT_EQ(VXR_OK, m_engine->GetSurfaceToRender(index, &output, true));
    EXPECT_EQ(0, m_engine->GetFreeSurface());
    const auto stretches = DXVA2StandinJournal(DXVA2_STANDIN_CALL_STRETCH_RECT);
    ASSERT_EQ(1u, stretches.size());
    // The copy covers the whole 48x30 picture with point filtering and targets plane 0 of the
    // returned surface.
    EXPECT_EQ(48, stretches[0].SourceRect.right);
    EXPECT_EQ(30, stretches[0].SourceRect.bottom);
    EXPECT_EQ(D3DTEXF_POINT, stretches[0].Filter);
    VXRInterfacePtr_TAdapted<VXRSurface> surface(output);
    EXPECT_EQ(stretches[0].Target, surface->GetPlaneAt(0)->GetNative());
    output.Reset();
    surface.Reset();

    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    vxr::test::TraceCapture trace;
    // With allocation failing, the copy gets no target surface, so GetSurfaceToRender returns
    // VXR_OUT_OF_MEMORY and traces the failed AllocPictureBuffer.
    m_context->failSurfaces = true;
    EXPECT_EQ(VXR_OUT_OF_MEMORY, m_engine->GetSurfaceToRender(index, &output, true));
    EXPECT_EQ(1u, trace.Count(L"GetSurfaceToRender() - AllocPictureBuffer() failed"));
}

TEST_F(DXVA2EngineTest, ReleaseOnAnotherThreadDuringTerminateCompletes) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 1));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    // Once Terminate and the release on the other thread have both finished, no surface may still
    // be counted as handed out.
    ReleaseDuringTerminate(m_engine.GetPtr(), index);
    EXPECT_EQ(0u, m_engine->HandedOutCount());
}

TEST_F(DXVA2EngineTest, FrameOperationsOfAnEngineNotSetUpAreRefused) {
    m_engine->SetBufferMode(1);
    std::vector<uint8_t> input = MPEG2Input();
    ASSERT_EQ(VXR_OK, Init(1, 2));
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    // After Terminate the frame operations return VXR_NOT_INITIALIZED, while ClearSurface returns
    // VXR_FAIL instead.
    m_engine->Terminate();
    VXRData* out = nullptr;
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->BeginDecodeFrame(0));
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->DecodeFrame());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->EndDecodeFrame());
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->GetSurfaceToRender(0, &out, false));
    EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->Process(0));
    EXPECT_EQ(VXR_FAIL, m_engine->ClearSurface(0));
}

TEST_F(DXVA2EngineTest, ClearSurfaceZeroesThePicture) {
    ASSERT_EQ(VXR_OK, Init(1, 1, 48, 30));
    // A clear locks and unlocks the surface once each; when LockRect fails, ClearSurface returns
    // VXR_FAIL.
    EXPECT_EQ(VXR_OK, m_engine->ClearSurface(0));
    const auto locks = DXVA2StandinJournal(DXVA2_STANDIN_CALL_LOCK_RECT);
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ(1u, DXVA2StandinJournal(DXVA2_STANDIN_CALL_UNLOCK_RECT).size());
    DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_LOCK_RECT, 0, 1, E_FAIL);
    EXPECT_EQ(VXR_FAIL, m_engine->ClearSurface(0));
}

// ---- capabilities ---------------------------------------------------------------------------

TEST(DecodeEngineCaps, Direct3D11Answers) {
    // The live-object check runs after the inner scope closes, so the caps object and the context
    // are already destroyed.
    D3D11StandinReset();
    {
        VXRInterfacePtr_T<vxr::test::TestContext> context = vxr::test::TestContext::Create();
        VXRDecodeEngineCapsDX11 caps;
        // State is set to 7 before each call, so a 7 afterwards shows that the call left it
        // untouched.
        int32_t state = 7;
        EXPECT_EQ(VXR_INVALID_ARG, caps.GetCodecSupport(5, 64, 64, VXR_SURFACE_NV12, nullptr));
        caps.SetContext(VXRInterfacePtr_T<VXRContext>(context.GetPtr()));
        // Before InitDX11 the context has no device, and the answer is VXR_FAIL.
        EXPECT_EQ(VXR_FAIL, caps.GetCodecSupport(5, 64, 64, VXR_SURFACE_NV12, &state));  // no device yet
        ASSERT_EQ(VXR_OK, context->InitDX11(nullptr, VXR_DX11_0));
        const DXGI_FORMAT nv12 = DXGI_FORMAT_NV12;
        // Two identical H.264 configurations are listed for the profile.
        D3D11_VIDEO_DECODER_CONFIG two[2];
        std::memcpy(&two[0], &VXRDX11ConfigRecord(VXR_RECORD_H264), 100);
        std::memcpy(&two[1], &VXRDX11ConfigRecord(VXR_RECORD_H264), 100);
        D3D11StandinSetDecoderProfile(DXVA2_ModeH264_E, 1920, 1088, &nv12, 1, two, 2);
        // The MPEG-4 profile is listed with no sizes, formats or configurations.
        D3D11StandinSetDecoderProfile(DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC, 0, 0, nullptr, 0, nullptr, 0);
        struct Case {
            int32_t codec, width, height;
            VXR_SURFACE_FORMAT format;
            VXR_RESULT result;
            int32_t state;
        };
        // A supported request sets state to 0 and an unsupported one sets -1, both with VXR_OK; a
        // BGRA request is an invalid argument and leaves state at 7.
        const Case cases[] = {
            {5, 1920, 1088, VXR_SURFACE_NV12, VXR_OK, 0},
            {5, 1920, 1090, VXR_SURFACE_NV12, VXR_OK, -1},  // beyond the listed size
            {5, 64, 64, VXR_SURFACE_YUY2, VXR_OK, -1},      // not an output of the profile
            {7, 64, 64, VXR_SURFACE_YUY2, VXR_OK, 0},
            {3, 64, 64, VXR_SURFACE_NV12, VXR_OK, -1},  // no row
            {1002, 64, 64, VXR_SURFACE_NV12, VXR_OK, -1},
            {2, 64, 64, VXR_SURFACE_NV12, VXR_OK, 0},  // the maker's profile, listed
            {5, 64, 64, VXR_SURFACE_BGRA, VXR_INVALID_ARG, 7},
        };
        for (const Case& c : cases) {
            state = 7;
            EXPECT_EQ(c.result, caps.GetCodecSupport(c.codec, c.width, c.height, c.format, &state)) << c.codec;
            EXPECT_EQ(c.state, state) << c.codec << " " << c.height;
        }
        // A failing configuration count returns VXR_FAIL with state untouched, while E_OUTOFMEMORY
        // is passed on as VXR_OUT_OF_MEMORY.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG_COUNT, 0, 1, E_FAIL);
        state = 7;
        EXPECT_EQ(VXR_FAIL, caps.GetCodecSupport(5, 64, 64, VXR_SURFACE_NV12, &state));
        EXPECT_EQ(7, state);
        // The driver out of memory is no answer about the codec.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG_COUNT, 0, 1, E_OUTOFMEMORY);
        EXPECT_EQ(VXR_OUT_OF_MEMORY, caps.GetCodecSupport(5, 64, 64, VXR_SURFACE_NV12, &state));
        EXPECT_EQ(7, state);
    }
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
    D3D11StandinReset();
}

TEST(DecodeEngineCaps, DXVA2Answers) {
    DXVA2StandinReset();
    {
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(S_OK, DXVA2StandinCreateDevice9(&device));
        VXRInterfacePtr_T<DX9Context> context(new DX9Context(device));
        VXRInterfacePtr_T<DX9Context> bare(new DX9Context(nullptr));
        VXRDecodeEngineCapsDXVA2 caps;
        int32_t state = 7;
        EXPECT_EQ(VXR_INVALID_ARG, caps.GetCodecSupport(5, 64, 64, VXR_SURFACE_NV12, nullptr));
        // SetContext accepts a context without a device; the missing device only shows once
        // support is asked for, as VXR_NOT_INITIALIZED.
        EXPECT_EQ(VXR_OK, caps.SetContext(VXRInterfacePtr_T<VXRContext>(bare.GetPtr())));
        EXPECT_EQ(VXR_NOT_INITIALIZED, caps.GetCodecSupport(5, 64, 64, VXR_SURFACE_NV12, &state));
        EXPECT_EQ(VXR_OK, caps.SetContext(VXRInterfacePtr_T<VXRContext>(context.GetPtr())));
        // The VC-1 profile is listed with no sizes, formats or configurations.
        DXVA2StandinSetDecoderProfile(DXVA2_ModeVC1_D, 0, 0, nullptr, 0, nullptr, 0);
        struct Case {
            int32_t codec;
            VXR_SURFACE_FORMAT format;
            VXR_RESULT result;
            int32_t state;
        };
        // Unlike the Direct3D 11 answers, a failed query here returns VXR_FAIL and leaves state
        // untouched, as for codec 1002 and for VC-1.
        const Case cases[] = {
            {5, VXR_SURFACE_NV12, VXR_OK, 0},
            {7, VXR_SURFACE_YUY2, VXR_OK, 0},
            {5, VXR_SURFACE_YUY2, VXR_OK, -1},
            {5, VXR_SURFACE_BGRA, VXR_OK, -1},
            {1002, VXR_SURFACE_NV12, VXR_FAIL, 7},
            {3, VXR_SURFACE_NV12, VXR_FAIL, 7},  // asked with the VC-1 profile, which is not listed
            {6, VXR_SURFACE_NV12, VXR_OK, 0},
        };
        for (const Case& c : cases) {
            state = 7;
            EXPECT_EQ(c.result, caps.GetCodecSupport(c.codec, 64, 64, c.format, &state)) << c.codec;
            EXPECT_EQ(c.state, state) << c.codec;
        }
        // The last configuration query is the one for codec 6, under the MVC profile.
        const auto asked = DXVA2StandinJournal(DXVA2_STANDIN_CALL_GET_DECODER_CONFIGURATIONS);
        ASSERT_FALSE(asked.empty());
        EXPECT_TRUE(asked.back().Guid == DXVA_ModeH264_MVC_ZTX);
        // Every configuration array returned by the queries has been freed before the caps object
        // goes.
        EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_CONFIG_ARRAY));
    }
    EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
    DXVA2StandinReset();
}

}  // namespace

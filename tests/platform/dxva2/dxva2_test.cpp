// DXVA2 and Direct3D 9 stand-in: loading by the platform name, render-target creation,
// configuration listing, decoder creation rules, buffer and frame rules, the frame log,
// scripted results and the output stamp.
#include <dxva2_standin_test.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/com.h"
#include "vxr/os.h"

namespace {

constexpr D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

using vxr::test::Com;

DXVA2_ConfigPictureDecode RecordOf(const GUID& profile) {
    for (const auto& p : dxva_standin::DefaultProfiles()) {
        if (p.Profile == profile) return p.Config;
    }
    ADD_FAILURE() << "no default record";
    return {};
}

// Progressive, full-range description with the format defaulting to NV12; the memset leaves every
// field not set here at zero rather than indeterminate.
DXVA2_VideoDesc VideoDesc(UINT width, UINT height, D3DFORMAT format = kNV12) {
    DXVA2_VideoDesc d;
    std::memset(&d, 0, sizeof(d));
    d.SampleWidth = width;
    d.SampleHeight = height;
    d.SampleFormat.SampleFormat = DXVA2_SampleProgressiveFrame;
    d.SampleFormat.NominalRange = DXVA2_NominalRange_0_255;
    d.Format = format;
    return d;
}

// One submitted range: the buffer type, and the byte offset and length of the data inside that
// type's buffer; all other fields are zero.
DXVA2_DecodeBufferDesc BufferDesc(UINT type, UINT offset, UINT size) {
    DXVA2_DecodeBufferDesc d;
    std::memset(&d, 0, sizeof(d));
    d.CompressedBufferType = type;
    d.DataOffset = offset;
    d.DataSize = size;
    return d;
}

// Only the newest journal entry for the call kind is examined. An empty journal yields the marker
// "<no entry>", so a comparison fails with a readable value instead of indexing an empty vector.
std::string LastReason(DXVA2_STANDIN_CALL call) {
    const auto entries = DXVA2StandinJournal(call);
    return entries.empty() ? std::string("<no entry>") : std::string(entries.back().Reason);
}

const GUID kUnknownProfile = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

class Dxva2Test : public ::testing::Test {
protected:
    void SetUp() override {
        DXVA2StandinReset();
        // Taken after the reset, so TearDown compares against this test's starting value rather
        // than zero.
        overReleases_ = DXVA2StandinGetOverReleaseCount();
        ASSERT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
        ASSERT_EQ(S_OK, DXVA2StandinCreateDevice9(device_.Put()));
        ASSERT_EQ(S_OK, DXVA2CreateVideoService(device_.Get(), IID_IDirectXVideoDecoderService,
                                                reinterpret_cast<void**>(service_.Put())));
    }
    // The targets_ entries are released here without being cleared, so a test that releases them
    // itself must null the entries or clear the vector first. The decoder goes before the service
    // and device so the live-object check sees everything gone.
    void TearDown() override {
        for (IDirect3DSurface9*& t : targets_) {
            if (t != nullptr) t->Release();
        }
        decoder_.Reset();
        service_.Reset();
        device_.Reset();
        EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL)) << "objects left alive";
        EXPECT_EQ(overReleases_, DXVA2StandinGetOverReleaseCount());
        DXVA2StandinReset();
    }

    // A pool of count render targets and a decoder of the profile's own record over them.
    void MakeDecoder(const GUID& profile, UINT width, UINT height, UINT count = 4) {
        // Holds count slots, since CreateSurface fills back buffers plus one surfaces.
        targets_.assign(count, nullptr);
        // Back-buffer count count - 1 yields count surfaces. The height is rounded up to a
        // multiple of 32: 1080 becomes (1111 / 32) * 32 = 1088, while 64 stays 64, so the targets
        // are never smaller than the decoder's pictures.
        ASSERT_EQ(S_OK, service_->CreateSurface(width, (height + 31) / 32 * 32, count - 1, kNV12, D3DPOOL_DEFAULT, 0,
                                                DXVA2_VideoDecoderRenderTarget, targets_.data(), nullptr));
        const DXVA2_VideoDesc desc = VideoDesc(width, height);
        const DXVA2_ConfigPictureDecode config = RecordOf(profile);
        // The decoder is given every target in the pool and exactly the default record, so
        // creation passes the listing checks in DecoderCreationRefusesWhatTheDriverDoesNotList.
        ASSERT_EQ(S_OK, service_->CreateVideoDecoder(profile, &desc, &config, targets_.data(), count, decoder_.Put()));
    }
    void Fill(UINT type, UINT offset, const std::vector<uint8_t>& bytes) {
        void* memory = nullptr;
        UINT size = 0;
        // GetBuffer reports the mapped size of the type's buffer; the copy is bounded against it
        // on the next line.
        ASSERT_EQ(S_OK, decoder_->GetBuffer(type, &memory, &size));
        ASSERT_LE(offset + bytes.size(), size);
        std::memcpy(static_cast<uint8_t*>(memory) + offset, bytes.data(), bytes.size());
        // Released at once, because Execute refuses a buffer that is still held ("buffer submitted
        // before it was released").
        ASSERT_EQ(S_OK, decoder_->ReleaseBuffer(type));
    }
    HRESULT Execute(std::vector<DXVA2_DecodeBufferDesc> descs) {
        // The vector is taken by value and outlives the call, so descs.data() stays valid. The
        // extension data pointer is null.
        DXVA2_DecodeExecuteParams params{static_cast<UINT>(descs.size()), descs.data(), nullptr};
        return decoder_->Execute(&params);
    }
    // Luma and chroma bytes of a surface's top-left width x height region, read by LockRect.
    std::vector<uint8_t> Read(IDirect3DSurface9* surface, UINT width, UINT height) {
        D3DSURFACE_DESC desc;
        EXPECT_EQ(S_OK, surface->GetDesc(&desc));
        D3DLOCKED_RECT locked;
        EXPECT_EQ(S_OK, surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
        std::vector<uint8_t> bytes;
        const uint8_t* base = static_cast<const uint8_t*>(locked.pBits);
        for (UINT row = 0; row < height; ++row)
            bytes.insert(bytes.end(), base + row * locked.Pitch, base + row * locked.Pitch + width);
        // The chroma plane begins after the surface's full height, taken from GetDesc, not after
        // the requested region. For a 1920 x 1088 surface read as 1920 x 1080, the plane still
        // starts 1088 pitches in.
        const uint8_t* chroma = base + static_cast<size_t>(locked.Pitch) * desc.Height;
        for (UINT row = 0; row < height / 2; ++row)
            bytes.insert(bytes.end(), chroma + row * locked.Pitch, chroma + row * locked.Pitch + width);
        EXPECT_EQ(S_OK, surface->UnlockRect());
        return bytes;
    }

    // Com wrappers release their object on Reset. decoder_ stays empty until MakeDecoder.
    Com<IDirect3DDevice9> device_;
    Com<IDirectXVideoDecoderService> service_;
    Com<IDirectXVideoDecoder> decoder_;
    // Raw pointers the test owns one reference to each; TearDown releases every non-null entry.
    std::vector<IDirect3DSurface9*> targets_;

private:
    UINT overReleases_ = 0;
};

TEST(Dxva2Loading, TheCoreLoaderFindsTheLibraryByItsPlatformName) {
    // Loaded through the core loader by the platform library name rather than through the test
    // link. Both exported entry points must resolve.
    VXR_MODULE module = vxr_load_library(L"dxva2.dll");
    ASSERT_NE(nullptr, module);
    auto create =
        reinterpret_cast<decltype(&DXVA2CreateVideoService)>(vxr_get_proc_address(module, "DXVA2CreateVideoService"));
    auto freeMemory = reinterpret_cast<decltype(&CoTaskMemFree)>(vxr_get_proc_address(module, "CoTaskMemFree"));
    ASSERT_NE(nullptr, create);
    ASSERT_NE(nullptr, freeMemory);
    {
        // The loaded entry point and the linked one are one library: its service works on a
        // device of the test control.
        Com<IDirect3DDevice9> device;
        ASSERT_EQ(S_OK, DXVA2StandinCreateDevice9(device.Put()));
        Com<IDirectXVideoAccelerationService> service;
        EXPECT_EQ(S_OK,
                  create(device.Get(), IID_IDirectXVideoAccelerationService, reinterpret_cast<void**>(service.Put())));
        // Exactly one service object is live; the device is counted under a different kind.
        EXPECT_EQ(1u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_SERVICE));
        Com<IUnknown> none;
        // A device interface cannot be obtained from the service factory.
        EXPECT_EQ(E_NOINTERFACE, create(device.Get(), IID_IDirect3DDevice9, reinterpret_cast<void**>(none.Put())));
        // A service pointer cast to a device is refused as an argument.
        EXPECT_EQ(E_INVALIDARG, create(reinterpret_cast<IDirect3DDevice9*>(service.Get()),
                                       IID_IDirectXVideoDecoderService, reinterpret_cast<void**>(none.Put())));
    }
    // The scoped Com wrappers have already released device and service, so freeing the library
    // leaves nothing alive.
    EXPECT_TRUE(vxr_free_library(module));
    EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_ALL));
}

TEST_F(Dxva2Test, OneCallMakesBackBuffersPlusOneRenderTargets) {
    std::vector<IDirect3DSurface9*> surfaces(21, nullptr);
    // 20 back buffers give 21 surfaces from a single call.
    ASSERT_EQ(S_OK, service_->CreateSurface(1920, 1088, 20, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget,
                                            surfaces.data(), nullptr));
    EXPECT_EQ(21u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_SURFACE));
    for (IDirect3DSurface9* s : surfaces) {
        ASSERT_NE(nullptr, s);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(S_OK, s->GetDesc(&desc));
        EXPECT_EQ(kNV12, desc.Format);
        EXPECT_EQ(1920u, desc.Width);
        EXPECT_EQ(1088u, desc.Height);
        Com<IDirect3DDevice9> owner;
        ASSERT_EQ(S_OK, s->GetDevice(owner.Put()));
        // GetDevice hands out the fixture's device, and the Com wrapper drops that added
        // reference.
        EXPECT_EQ(device_.Get(), owner.Get());
        D3DLOCKED_RECT locked;
        ASSERT_EQ(S_OK, s->LockRect(&locked, nullptr, 0));
        // The pitch may exceed the width, so readers must step by Pitch rather than by width.
        EXPECT_GE(locked.Pitch, 1920);
        EXPECT_EQ(D3DERR_INVALIDCALL, s->LockRect(&locked, nullptr, 0));  // one lock at a time
        EXPECT_EQ(S_OK, s->UnlockRect());
        // Unlocking a surface that is not locked fails as well.
        EXPECT_EQ(D3DERR_INVALIDCALL, s->UnlockRect());
    }
    EXPECT_NE(surfaces[0], surfaces[20]);
    // These surfaces are local rather than held in targets_, so they must be released here before
    // TearDown's live-object check.
    for (IDirect3DSurface9* s : surfaces) s->Release();

    struct Case {
        UINT width, height;
        D3DFORMAT format;
        D3DPOOL pool;
        bool shared;
        const char* reason;
    };
    const Case refused[] = {
        {0, 64, kNV12, D3DPOOL_DEFAULT, false, "width or height out of range"},
        {63, 64, kNV12, D3DPOOL_DEFAULT, false, "NV12 needs an even width and height"},
        {64, 64, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, false, "format is not NV12"},
        {64, 64, kNV12, D3DPOOL_SYSTEMMEM, false, "video surfaces live in the default pool"},
        {64, 64, kNV12, D3DPOOL_DEFAULT, true, "shared surfaces are not supported"},
    };
    for (const Case& c : refused) {
        // Back-buffer count 1 would fill two slots. A refused call must leave the first slot null.
        IDirect3DSurface9* s[2] = {nullptr, nullptr};
        HANDLE shared = nullptr;
        EXPECT_EQ(E_INVALIDARG,
                  service_->CreateSurface(c.width, c.height, 1, c.format, c.pool, 0, DXVA2_VideoDecoderRenderTarget, s,
                                          c.shared ? &shared : nullptr));
        EXPECT_EQ(std::string(c.reason), LastReason(DXVA2_STANDIN_CALL_CREATE_SURFACE));
        EXPECT_EQ(nullptr, s[0]);
    }
}

TEST_F(Dxva2Test, ConfigurationsComeAsACountOrAnArrayFreedByCoTaskMemFree) {
    DXVA2_ConfigPictureDecode configs[3] = {RecordOf(DXVA_ModeH264_MVC_ZTX), RecordOf(DXVA2_ModeH264_E),
                                            RecordOf(DXVA2_ModeVC1_D)};
    const D3DFORMAT nv12 = kNV12;
    // Scripts the MVC profile to list three records for 1920 x 1088 with NV12 as its only output
    // format.
    DXVA2StandinSetDecoderProfile(DXVA_ModeH264_MVC_ZTX, 1920, 1088, &nv12, 1, configs, 3);

    const DXVA2_VideoDesc desc = VideoDesc(1920, 1088);
    UINT count = 0;
    // A null array pointer asks for the count alone.
    ASSERT_EQ(S_OK, service_->GetDecoderConfigurations(DXVA_ModeH264_MVC_ZTX, &desc, nullptr, &count, nullptr));
    EXPECT_EQ(3u, count);
    DXVA2_ConfigPictureDecode* array = nullptr;
    ASSERT_EQ(S_OK, service_->GetDecoderConfigurations(DXVA_ModeH264_MVC_ZTX, &desc, nullptr, &count, &array));
    ASSERT_EQ(3u, count);
    ASSERT_NE(nullptr, array);
    // The records come back byte for byte, in the order they were scripted.
    EXPECT_EQ(0, std::memcmp(configs, array, sizeof(configs)));
    // The returned array counts as a live object until CoTaskMemFree releases it.
    EXPECT_EQ(1u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_CONFIG_ARRAY));
    CoTaskMemFree(array);
    EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_CONFIG_ARRAY));

    struct Case {
        GUID profile;
        DXVA2_VideoDesc desc;
        HRESULT expected;
        UINT count;
    };
    const Case cases[] = {
        {DXVA_ModeH264_MVC_ZTX, VideoDesc(1920, 1090), S_OK, 0},
        {DXVA2_ModeH264_E, VideoDesc(65535, 65535), S_OK, 0},
        {DXVA2_ModeH264_E, VideoDesc(1280, 720, D3DFMT_YUY2), S_OK, 0},
        {DXVA_ModeMJPEG_VLD_ZTX, VideoDesc(1280, 720, D3DFMT_YUY2), S_OK, 1},
        {DXVA_ModeHEVC_VLD_Main, VideoDesc(4096, 2176), S_OK, 1},
        {kUnknownProfile, VideoDesc(64, 64), E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        count = 99;
        // count and array are preset to junk, so the loop proves the call overwrites both, nulling
        // the array when the count is zero. CoTaskMemFree ignores a null pointer.
        array = reinterpret_cast<DXVA2_ConfigPictureDecode*>(&count);
        EXPECT_EQ(c.expected, service_->GetDecoderConfigurations(c.profile, &c.desc, nullptr, &count, &array));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.count != 0, array != nullptr);
        CoTaskMemFree(array);
    }
    EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_CONFIG_ARRAY));
}

TEST_F(Dxva2Test, DecoderCreationRefusesWhatTheDriverDoesNotList) {
    IDirect3DSurface9* pool[2] = {nullptr, nullptr};
    ASSERT_EQ(S_OK, service_->CreateSurface(1920, 1088, 1, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget,
                                            pool, nullptr));
    IDirect3DSurface9* software[1] = {nullptr};
    // Same size and format as the pool, but of the software render-target type, which the last
    // case relies on.
    ASSERT_EQ(S_OK, service_->CreateSurface(1920, 1088, 0, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoSoftwareRenderTarget,
                                            software, nullptr));
    DXVA2_ConfigPictureDecode otherConfig = RecordOf(DXVA2_ModeH264_E);
    // One changed field makes a record the driver does not list for the profile.
    otherConfig.Config4GroupedCoefs = 2;
    struct Case {
        const char* name;
        GUID profile;
        DXVA2_VideoDesc desc;
        DXVA2_ConfigPictureDecode config;
        IDirect3DSurface9** targets;
        UINT count;
        const char* reason;
    };
    const Case cases[] = {
        {"listed", DXVA2_ModeH264_E, VideoDesc(1920, 1088), RecordOf(DXVA2_ModeH264_E), pool, 2, ""},
        {"smaller pictures", DXVA2_ModeH264_E, VideoDesc(1280, 736), RecordOf(DXVA2_ModeH264_E), pool, 2, ""},
        {"profile", kUnknownProfile, VideoDesc(1920, 1088), RecordOf(DXVA2_ModeH264_E), pool, 2,
         "decoder profile not listed"},
        {"configuration", DXVA2_ModeH264_E, VideoDesc(1920, 1088), otherConfig, pool, 2,
         "configuration not listed for the profile"},
        {"size", DXVA2_ModeH264_E, VideoDesc(4112, 1088), RecordOf(DXVA2_ModeH264_E), pool, 2,
         "decoder size outside the profile's range"},
        {"format", DXVA2_ModeH264_E, VideoDesc(1920, 1088, D3DFMT_YUY2), RecordOf(DXVA2_ModeH264_E), pool, 2,
         "output format not listed for the profile"},
        {"no targets", DXVA2_ModeH264_E, VideoDesc(1920, 1088), RecordOf(DXVA2_ModeH264_E), pool, 0,
         "no render targets"},
        {"targets too small", DXVA2_ModeH264_E, VideoDesc(1920, 1100), RecordOf(DXVA2_ModeH264_E), pool, 2,
         "render target smaller than the decoder's pictures"},
        {"not a decoder target", DXVA2_ModeH264_E, VideoDesc(1920, 1088), RecordOf(DXVA2_ModeH264_E), software, 1,
         "surface is not a decoder render target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com<IDirectXVideoDecoder> decoder;
        // An empty reason marks a success case.
        const HRESULT expected = c.reason[0] == '\0' ? S_OK : E_INVALIDARG;
        EXPECT_EQ(expected,
                  service_->CreateVideoDecoder(c.profile, &c.desc, &c.config, c.targets, c.count, decoder.Put()));
        // Successful creation must also journal an entry, with an empty reason; otherwise the "<no
        // entry>" marker would fail the comparison.
        EXPECT_EQ(std::string(c.reason), LastReason(DXVA2_STANDIN_CALL_CREATE_VIDEO_DECODER));
        // The decoder pointer is set only on success.
        EXPECT_EQ(expected == S_OK, static_cast<bool>(decoder));
    }
    for (IDirect3DSurface9* s : pool) s->Release();
    software[0]->Release();
}

TEST_F(Dxva2Test, BufferAndFrameRulesAnswerInvalidArgWithAReason) {
    struct Case {
        const char* name;
        // Each case receives the decoder, its first target, and a surface from the same service
        // that is not one of the decoder's targets.
        HRESULT (*run)(IDirectXVideoDecoder*, IDirect3DSurface9* target, IDirect3DSurface9* stranger);
        DXVA2_STANDIN_CALL call;
        const char* reason;
    };
    using Dec = IDirectXVideoDecoder;
    using Surf = IDirect3DSurface9;
    const Case cases[] = {
        {"second open frame",
         [](Dec* d, Surf* t, Surf*) {
             // The first BeginFrame must succeed so the second finds a frame already open.
             EXPECT_EQ(S_OK, d->BeginFrame(t, nullptr));
             return d->BeginFrame(t, nullptr);
         },
         DXVA2_STANDIN_CALL_BEGIN_FRAME, "a frame is already open on this decoder"},
        {"surface not among the decoder's targets", [](Dec* d, Surf*, Surf* s) { return d->BeginFrame(s, nullptr); },
         DXVA2_STANDIN_CALL_BEGIN_FRAME, "not a render target of this decoder"},
        {"buffer type held twice",
         [](Dec* d, Surf*, Surf*) {
             void* p;
             UINT size;
             // The first hold must succeed; only the second request for the same type is refused.
             EXPECT_EQ(S_OK, d->GetBuffer(DXVA2_BitStreamDateBufferType, &p, &size));
             return d->GetBuffer(DXVA2_BitStreamDateBufferType, &p, &size);
         },
         DXVA2_STANDIN_CALL_GET_BUFFER, "buffer type already held"},
        {"release of a buffer not held", [](Dec* d, Surf*, Surf*) { return d->ReleaseBuffer(5); },
         DXVA2_STANDIN_CALL_RELEASE_BUFFER, "buffer type not held"},
        {"execute outside a frame",
         [](Dec* d, Surf*, Surf*) {
             // Type 6 is submitted with no frame open; the range itself is never reached.
             DXVA2_DecodeBufferDesc desc = BufferDesc(6, 0, 16);
             DXVA2_DecodeExecuteParams params{1, &desc, nullptr};
             return d->Execute(&params);
         },
         DXVA2_STANDIN_CALL_EXECUTE, "no frame is open on this decoder"},
        {"range outside its buffer",
         [](Dec* d, Surf* t, Surf*) {
             EXPECT_EQ(S_OK, d->BeginFrame(t, nullptr));
             // The range starts at offset 1 with 4096 bytes, so it ends at byte 4097 of the type 0
             // buffer.
             DXVA2_DecodeBufferDesc desc = BufferDesc(0, 1, 4096);
             DXVA2_DecodeExecuteParams params{1, &desc, nullptr};
             return d->Execute(&params);
         },
         DXVA2_STANDIN_CALL_EXECUTE, "submitted range outside its buffer"},
        {"buffer not released",
         [](Dec* d, Surf* t, Surf*) {
             void* p;
             UINT size;
             // The slice control buffer is held and never released, then submitted as type 5
             // inside an open frame.
             EXPECT_EQ(S_OK, d->GetBuffer(DXVA2_SliceControlBufferType, &p, &size));
             EXPECT_EQ(S_OK, d->BeginFrame(t, nullptr));
             DXVA2_DecodeBufferDesc desc = BufferDesc(5, 0, 10);
             DXVA2_DecodeExecuteParams params{1, &desc, nullptr};
             return d->Execute(&params);
         },
         DXVA2_STANDIN_CALL_EXECUTE, "buffer submitted before it was released"},
        {"end without a frame", [](Dec* d, Surf*, Surf*) { return d->EndFrame(nullptr); }, DXVA2_STANDIN_CALL_END_FRAME,
         "no frame is open on this decoder"},
    };
    IDirect3DSurface9* stranger = nullptr;
    ASSERT_EQ(S_OK, service_->CreateSurface(64, 64, 0, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget,
                                            &stranger, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder for every case, so an open frame or held buffer from one case cannot
        // reach the next.
        MakeDecoder(DXVA2_ModeH264_E, 64, 64, 2);
        EXPECT_EQ(E_INVALIDARG, c.run(decoder_.Get(), targets_[0], stranger));
        EXPECT_EQ(std::string(c.reason), LastReason(c.call));
        // The decoder is dropped before its targets. Clearing targets_ keeps TearDown from
        // releasing them a second time.
        decoder_.Reset();
        for (IDirect3DSurface9* t : targets_) t->Release();
        targets_.clear();
    }
    // The stranger is not in targets_, so the test releases it itself.
    stranger->Release();
}

TEST_F(Dxva2Test, FrameLogHoldsTheExecutedBytesAcrossScriptedRetries) {
    // 1080 rows are rounded to 1088-row targets, and the log later reports the decoder's own 1080.
    MakeDecoder(DXVA_ModeH264_MVC_ZTX, 1920, 1080, 3);
    std::vector<uint8_t> params(2411), bitstream(777);
    // Different byte patterns make a swapped or shifted buffer show up in the comparisons.
    for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i * 5 + 3);
    for (size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = static_cast<uint8_t>(i * 11 + 7);
    DXVA2StandinSetDecoderBufferSize(0, 1);  // later decoders only: this one keeps 4 KiB
    Fill(DXVA2_PictureParametersBufferType, 0, params);
    // The bitstream starts at offset 64, matching the second descriptor below.
    Fill(DXVA2_BitStreamDateBufferType, 64, bitstream);

    // Busy twice at the begin, out of memory three times at the execute, a success code at the end.
    ASSERT_TRUE(DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_BEGIN_FRAME, 0, 2, E_PENDING));
    ASSERT_TRUE(DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_EXECUTE, 0, 3, E_OUTOFMEMORY));
    ASSERT_TRUE(DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL_END_FRAME, 0, 1, S_FALSE));
    EXPECT_EQ(E_PENDING, decoder_->BeginFrame(targets_[2], nullptr));
    EXPECT_EQ(E_PENDING, decoder_->BeginFrame(targets_[2], nullptr));
    ASSERT_EQ(S_OK, decoder_->BeginFrame(targets_[2], nullptr));
    const std::vector<DXVA2_DecodeBufferDesc> descs = {BufferDesc(0, 0, 2411), BufferDesc(6, 64, 777)};
    HRESULT hr;
    int attempts = 0;
    while ((hr = Execute(descs)) == E_OUTOFMEMORY && attempts < 100) ++attempts;
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(3, attempts);
    // The scripted S_FALSE is returned in place of EndFrame's own result.
    EXPECT_EQ(S_FALSE, decoder_->EndFrame(nullptr));
    ASSERT_EQ(S_OK, decoder_->BeginFrame(targets_[0], nullptr));  // S_FALSE closed the frame
    ASSERT_EQ(S_OK, decoder_->EndFrame(nullptr));

    // Both the retried frame and the one begun after it are logged.
    const auto frames = DXVA2StandinGetFrames();
    ASSERT_EQ(2u, frames.size());
    const DxvaStandinFrame& f = frames[0];
    // Serials start at 1.
    EXPECT_EQ(1u, f.Serial);
    EXPECT_EQ(DXVA_ModeH264_MVC_ZTX, f.Profile);
    EXPECT_EQ(1920u, f.Width);
    EXPECT_EQ(1080u, f.Height);
    EXPECT_EQ(static_cast<UINT>(kNV12), f.Format);
    const DXVA2_ConfigPictureDecode record = RecordOf(DXVA_ModeH264_MVC_ZTX);
    EXPECT_EQ(0, std::memcmp(&record, &f.Config, sizeof(record)));
    EXPECT_EQ(static_cast<const void*>(targets_[2]), f.Output);
    // Every BeginFrame attempt is recorded in the one frame entry, failed ones included.
    EXPECT_EQ((std::vector<HRESULT>{E_PENDING, E_PENDING, S_OK}), f.BeginResults);
    // Three failed submissions and the successful one. The failed ones capture no buffers.
    ASSERT_EQ(4u, f.Submissions.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(E_OUTOFMEMORY, f.Submissions[i].Result);
        EXPECT_TRUE(f.Submissions[i].Buffers.empty());
    }
    ASSERT_EQ(2u, f.Submissions[3].Buffers.size());
    // The captured bytes are exactly the 2411 bytes filled at offset 0.
    EXPECT_EQ(params, f.Submissions[3].Buffers[0].Bytes);
    EXPECT_EQ(6u, f.Submissions[3].Buffers[1].BufferType);
    EXPECT_EQ(64u, f.Submissions[3].Buffers[1].DataOffset);
    EXPECT_EQ(bitstream, f.Submissions[3].Buffers[1].Bytes);
    EXPECT_TRUE(f.Ended && f.Stamped);
    EXPECT_EQ(S_FALSE, f.EndResult);
    // The second frame gets the next serial and the target it was begun on.
    EXPECT_EQ(2u, frames[1].Serial);
    EXPECT_EQ(static_cast<const void*>(targets_[0]), frames[1].Output);
}

TEST_F(Dxva2Test, StampReachesACopyMadeByStretchRect) {
    MakeDecoder(DXVA2_ModeH264_E, 48, 32, 2);
    DXVA2StandinSetFrameLog(FALSE, 0);
    // Runs 513 empty frames, all on target 1.
    for (int i = 0; i < 513; ++i) {  // serial 513: luma 1, chroma 2
        ASSERT_EQ(S_OK, decoder_->BeginFrame(targets_[1], nullptr));
        ASSERT_EQ(S_OK, decoder_->EndFrame(nullptr));
    }
    // The decoded region only; the rest of the 48 x 32 target stays zero (height 32 here).
    std::vector<uint8_t> expected(48 * 32, 1);
    // 48 * 16 chroma bytes, half of the 32 luma rows.
    expected.insert(expected.end(), 48 * 16, 2);
    EXPECT_EQ(expected, Read(targets_[1], 48, 32));
    // Target 0 was never an output, so all 48 * 48 bytes read are zero.
    EXPECT_EQ(std::vector<uint8_t>(48 * 48, 0), Read(targets_[0], 48, 32));

    // The engine's copy: the picture rectangle into a surface of the picture size, point filter.
    IDirect3DSurface9* copy = nullptr;
    // The copy is made as a processor render target with the picture's exact size.
    ASSERT_EQ(S_OK, service_->CreateSurface(48, 32, 0, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoProcessorRenderTarget,
                                            &copy, nullptr));
    const RECT source = {0, 0, 48, 32};
    // A null destination rectangle means the whole copy surface.
    ASSERT_EQ(S_OK, device_->StretchRect(targets_[1], &source, copy, nullptr, D3DTEXF_POINT));
    EXPECT_EQ(expected, Read(copy, 48, 32));

    // Half size: every sample still carries the stamp.
    IDirect3DSurface9* half = nullptr;
    ASSERT_EQ(S_OK, service_->CreateSurface(24, 16, 0, kNV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoProcessorRenderTarget,
                                            &half, nullptr));
    // Point-filtered halving to 24 x 16; expected is 24 * 16 luma bytes followed by 24 * 8 chroma
    // bytes.
    ASSERT_EQ(S_OK, device_->StretchRect(copy, nullptr, half, nullptr, D3DTEXF_POINT));
    std::vector<uint8_t> halfExpected(24 * 16, 1);
    halfExpected.insert(halfExpected.end(), 24 * 8, 2);
    EXPECT_EQ(halfExpected, Read(half, 24, 16));

    const RECT outside = {0, 0, 50, 32};
    // 50 columns exceed the 48-column source.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(targets_[1], &outside, copy, nullptr, D3DTEXF_POINT));
    // Source and destination may not be the same surface.
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(copy, nullptr, copy, nullptr, D3DTEXF_POINT));
    half->Release();
    copy->Release();
}

TEST_F(Dxva2Test, AnOpenFrameDiesWithItsDecoderAndTheTargetsOutliveIt) {
    MakeDecoder(DXVA2_ModeVC1_D, 64, 64, 2);
    // The frame is left open and never ended.
    ASSERT_EQ(S_OK, decoder_->BeginFrame(targets_[0], nullptr));
    for (IDirect3DSurface9*& t : targets_) {
        // Each entry is nulled so TearDown does not release it again.
        t->Release();  // the decoder keeps its targets
        t = nullptr;
    }
    // Both surfaces survive through the decoder's own references.
    EXPECT_EQ(2u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_SURFACE));
    decoder_.Reset();
    // Destroying the decoder drops the last references to its targets.
    EXPECT_EQ(0u, DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT_SURFACE));
    const auto frames = DXVA2StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_TRUE(frames[0].Ended);
    // The open frame is marked ended when its decoder dies, yet it is never stamped.
    EXPECT_FALSE(frames[0].Stamped);
}

}  // namespace

// Textures of the Direct3D 11 device: the format table, the free list of released
// textures, attached textures and the failures of creation.
#include <cstring>

#include "dx11_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// One row of the format table: the surface format asked for, the DXGI format and the bind flags
// that the created texture's description must carry, and a name for the instance.
struct FormatCase {
    const char* name;
    VXR_SURFACE_FORMAT format;
    DXGI_FORMAT texture;
    UINT bind;
};

// Each instance gets its own fixture, so the journal and the live-object counts hold only that
// instance's calls.
class TextureFormatTest : public Dx11Test, public testing::WithParamInterface<FormatCase> {};

}  // namespace

TEST_P(TextureFormatTest, CreatedTextureAndRecord) {
    const FormatCase& c = GetParam();
    VXRDeviceDX11Impl* pDevice = InitDevice();
    // The counter is read before the call, so the check below tests exactly one new creation event
    // whatever earlier cases counted.
    const int64_t created = Events(L"Surface:Created");
    VXRSurfaceData data;
    // The output is filled with a nonzero pattern so that any field CreateSurface leaves unwritten
    // still holds 0x5A and fails the checks that follow.
    std::memset(&data, 0x5A, sizeof(data));
    // An odd size is asked for on purpose: 1919 x 1079 must come back as a 1920 x 1080 texture.
    ASSERT_EQ(pDevice->CreateSurface(c.format, 1919, 1079, &data), VXR_OK);

    // Exactly one CreateTexture2D call is expected, because one texture carries every plane of the
    // surface.
    const auto creations = Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    ASSERT_EQ(creations.size(), 1u);
    const D3D11_TEXTURE2D_DESC& desc = creations[0].Desc;
    EXPECT_EQ(desc.Width, 1920u);
    EXPECT_EQ(desc.Height, 1080u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Format, c.texture);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    EXPECT_EQ(desc.SampleDesc.Quality, 0u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(desc.BindFlags, c.bind);
    EXPECT_EQ(desc.CPUAccessFlags, 0u);
    EXPECT_EQ(desc.MiscFlags, 2u);
    EXPECT_FALSE(creations[0].HasInitialData);
    EXPECT_EQ(Events(L"Surface:Created"), created + 1);

    // Plane slots below the format's plane count all point at the one created texture and carry
    // each plane's size derived from the rounded 1920 x 1080. The rest of the four slots must be
    // null, which the fill pattern would otherwise expose.
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(c.format);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (i < planes) {
            EXPECT_EQ(data.native[i], creations[0].Source);
            EXPECT_EQ(data.hPitch[i], VXRSurfaceGetPlaneWidth(c.format, 1920, i));
            EXPECT_EQ(data.vPitch[i], VXRSurfaceGetPlaneHeight(c.format, 1080, i));
        } else {
            EXPECT_EQ(data.native[i], nullptr);
        }
    }
    EXPECT_EQ(data.device, static_cast<VXRDevice*>(pDevice));
    EXPECT_EQ(data.format, c.format);
    // Worked numbers for NV12: the first plane keeps 1920 x 1080, and the second is halved in both
    // directions to 960 x 540.
    if (c.format == VXR_SURFACE_NV12) {
        EXPECT_EQ(data.hPitch[0], 1920);
        EXPECT_EQ(data.vPitch[0], 1080);
        EXPECT_EQ(data.hPitch[1], 960);
        EXPECT_EQ(data.vPitch[1], 540);
    }

    // false marks a created surface rather than an attached one. Releasing it must zero every byte
    // of the record, which the memcmp against a value-initialised record checks.
    ASSERT_EQ(pDevice->ReleaseSurface(&data, false), VXR_OK);
    const VXRSurfaceData zero = {};
    EXPECT_EQ(std::memcmp(&data, &zero, sizeof(data)), 0);
}

// The lambda names each instance after its row, so a failure reads as
// .../CreatedTextureAndRecord/NV12 and so on.
INSTANTIATE_TEST_SUITE_P(Dx11, TextureFormatTest,
                         testing::Values(FormatCase{"NV12", VXR_SURFACE_NV12, DXGI_FORMAT_NV12, 0x88},
                                         FormatCase{"BGRA", VXR_SURFACE_BGRA, DXGI_FORMAT_B8G8R8A8_UNORM, 0x28},
                                         FormatCase{"RGBA", VXR_SURFACE_RGBA, DXGI_FORMAT_R8G8B8A8_UNORM, 0x28},
                                         FormatCase{"GRAY8", VXR_SURFACE_GRAY8, DXGI_FORMAT_R8_UNORM, 0x88},
                                         FormatCase{"U8V8", VXR_SURFACE_U8V8, DXGI_FORMAT_R8G8_UNORM, 0x88}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Formats with no texture mapping must answer VXR_NOT_SUPPORTED without touching the record,
// creating a texture or writing a trace line.
TEST_F(Dx11Test, FormatsWithoutTextureAreRefusedUntouched) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    // The capture is registered after InitDevice, so the initialisation's own lines are not
    // counted; only lines from the refused requests could appear.
    TraceLines trace;
    for (VXR_SURFACE_FORMAT format :
         {VXR_SURFACE_YV12, VXR_SURFACE_YUV420P, VXR_SURFACE_ARGB, VXR_SURFACE_YUY2, VXR_SURFACE_UNKNOWN}) {
        SCOPED_TRACE(format);
        VXRSurfaceData data;
        std::memset(&data, 0x5A, sizeof(data));
        const VXRSurfaceData before = data;
        EXPECT_EQ(pDevice->CreateSurface(format, 64, 64, &data), VXR_NOT_SUPPORTED);
        EXPECT_EQ(std::memcmp(&data, &before, sizeof(data)), 0);
    }
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).empty());
    EXPECT_TRUE(trace.Lines().empty());
}

// With NV12 reported unsupported, the request still answers VXR_OK. Support is checked once, a
// BGRA texture is created instead, and the record keeps NV12 with both plane slots on that one
// texture.
TEST_F(Dx11Test, NV12FallsBackToFourByteTextureWithoutSupport) {
    D3D11StandinSetFormatSupported(DXGI_FORMAT_NV12, FALSE);
    VXRDeviceDX11Impl* pDevice = InitDevice();
    VXRSurfaceData data = {};
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 32, &data), VXR_OK);
    const auto checks = Journal(D3D11_STANDIN_CALL_CHECK_FORMAT_SUPPORT);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].Format, DXGI_FORMAT_NV12);
    const auto creations = Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].Desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(data.format, VXR_SURFACE_NV12);
    EXPECT_EQ(data.native[1], data.native[0]);
    pDevice->ReleaseSurface(&data, false);
}

// A released texture goes back only to a request whose rounded size and format both match; a
// different format creates a new texture.
TEST_F(Dx11Test, ReleasedTextureIsReusedForSameSizeAndFormatOnly) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    VXRSurfaceData first = {};
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_BGRA, 1920, 1080, &first), VXR_OK);
    void* const pTexture = first.native[0];
    ASSERT_EQ(pDevice->ReleaseSurface(&first, false), VXR_OK);

    const int64_t created = Events(L"Surface:Created");
    const int64_t reused = Events(L"Surface:Reused");
    // Clearing the journal makes the later creation count cover only the two requests below: one
    // creation for RGBA and none for the reused BGRA.
    D3D11StandinClearJournal();
    VXRSurfaceData other = {};
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_RGBA, 1920, 1080, &other), VXR_OK);  // format differs
    EXPECT_NE(other.native[0], pTexture);
    VXRSurfaceData again = {};
    // 1919 x 1079 rounds to the released 1920 x 1080, so this request is a hit, and hPitch reports
    // the rounded width.
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_BGRA, 1919, 1079, &again), VXR_OK);  // same once rounded
    EXPECT_EQ(again.native[0], pTexture);
    EXPECT_EQ(again.hPitch[0], 1920);
    EXPECT_EQ(Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).size(), 1u);
    EXPECT_EQ(Events(L"Surface:Created"), created + 1);
    EXPECT_EQ(Events(L"Surface:Reused"), reused + 1);
    pDevice->ReleaseSurface(&other, false);
    pDevice->ReleaseSurface(&again, false);
}

// Five differently sized textures are released in creation order. The free list holds four, so the
// fifth release pushes out the first texture, which is destroyed at once and is the only Released
// event.
TEST_F(Dx11Test, FreeListKeepsFourAndDropsTheOldest) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    VXRSurfaceData data[5] = {};
    void* textures[5] = {};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_GRAY8, 16 + 2 * i, 16, &data[i]), VXR_OK);
        textures[i] = data[i].native[0];
    }
    const int64_t released = Events(L"Surface:Released");
    D3D11StandinClearJournal();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(pDevice->ReleaseSurface(&data[i], false), VXR_OK);
    EXPECT_EQ(Events(L"Surface:Released"), released + 1);
    const auto destroyed = Journal(D3D11_STANDIN_CALL_DESTROY_TEXTURE);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].Object, textures[0]);
    EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D), 4u);

    // The four kept are released, oldest first, when the device goes.
    D3D11StandinClearJournal();
    // Terminate ends the device while the context lives. The journal then shows the four kept
    // textures destroyed in the order they entered the list, textures[1] to textures[4], bringing
    // Released to five.
    m_pContext->Terminate();
    const auto atEnd = Journal(D3D11_STANDIN_CALL_DESTROY_TEXTURE);
    ASSERT_EQ(atEnd.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(atEnd[i].Object, textures[i + 1]);
    EXPECT_EQ(Events(L"Surface:Released"), released + 5);
}

// A second release through a copy of an already released record is refused with VXR_INVALID_ARG
// and a trace line. Had it been cached again, the two requests below could get the same texture.
TEST_F(Dx11Test, ReleasingACreatedSurfaceTwiceDoesNotCacheItTwice) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    VXRSurfaceData data = {};
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_BGRA, 32, 32, &data), VXR_OK);
    const VXRSurfaceData copy = data;
    ASSERT_EQ(pDevice->ReleaseSurface(&data, false), VXR_OK);
    VXRSurfaceData stale = copy;
    TraceLines trace;
    EXPECT_EQ(pDevice->ReleaseSurface(&stale, false), VXR_INVALID_ARG);
    EXPECT_FALSE(trace.Lines().empty());
    // Two requests: one gets the cached texture, the other a new one.
    VXRSurfaceData a = {};
    VXRSurfaceData b = {};
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_BGRA, 32, 32, &a), VXR_OK);
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_BGRA, 32, 32, &b), VXR_OK);
    // Distinct pointers show that the free list held the texture once: the first request takes it
    // and the second must create a new one.
    EXPECT_NE(a.native[0], b.native[0]);
    pDevice->ReleaseSurface(&a, false);
    pDevice->ReleaseSurface(&b, false);
    // The fixture checks that no texture is released once too often.
}

// Attaching a texture ignores the passed width, height and pitch (7, 7, 12345) and takes the size
// and format from the texture's own description.
TEST_F(Dx11Test, AttachedTextureTakesItsFormatAndSizeFromTheTexture) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    ID3D11Texture2D* pBgra = MakeTexture(100, 50, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D11Texture2D* pNv12 = MakeTexture(64, 48, DXGI_FORMAT_NV12);
    ID3D11Texture2D* pOther = MakeTexture(16, 16, DXGI_FORMAT_R10G10B10A2_UNORM);
    const int64_t attachedReleased = Events(L"Surface:Attached Released");

    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    VXRSurfaceData data = {};
    // format is an in-out argument: it goes in as VXR_SURFACE_UNKNOWN and is overwritten with the
    // format mapped from the texture.
    ASSERT_EQ(pDevice->AdjustInnerSurface(&format, 7, 7, 12345, pBgra, &data), VXR_OK);
    EXPECT_EQ(format, VXR_SURFACE_BGRA);
    EXPECT_EQ(data.hPitch[0], 100);
    EXPECT_EQ(data.vPitch[0], 50);
    EXPECT_EQ(data.native[0], pBgra);
    EXPECT_EQ(data.format, VXR_SURFACE_BGRA);
    // AddRef answers the new count, so 3 proves that the attachment took exactly one reference of
    // its own.
    EXPECT_EQ(pBgra->AddRef(), 3u);  // ours, the surface's and this one
    pBgra->Release();
    // true marks the record as attached. Releasing it drops the attachment's reference and counts
    // one Attached Released event, leaving 2 (ours plus the probe).
    ASSERT_EQ(pDevice->ReleaseSurface(&data, true), VXR_OK);
    EXPECT_EQ(Events(L"Surface:Attached Released"), attachedReleased + 1);
    EXPECT_EQ(pBgra->AddRef(), 2u);
    pBgra->Release();

    // Through the context: an attached NV12 texture becomes an NV12 surface.
    VXRSurface* pSurface = nullptr;
    // The context path must map DXGI_FORMAT_NV12 back to VXR_SURFACE_NV12 with two planes, the
    // first carrying the full 64 x 48.
    ASSERT_EQ(m_pContext->AttachDX11Surface(pNv12, &pSurface, nullptr), VXR_OK);
    EXPECT_EQ(pSurface->GetFormat(), VXR_SURFACE_NV12);
    EXPECT_EQ(pSurface->GetPlanesCount(), 2u);
    EXPECT_EQ(pSurface->GetPlaneAt(0)->GetHPitch(), 64);
    EXPECT_EQ(pSurface->GetPlaneAt(0)->GetVPitch(), 48);
    pSurface->Release();

    format = VXR_SURFACE_RGBA;
    VXRSurfaceData untouched;
    std::memset(&untouched, 0x5A, sizeof(untouched));
    const VXRSurfaceData before = untouched;
    // A DXGI format with no mapping fails with VXR_NOT_SUPPORTED and leaves both the in-out format
    // and the record as they were.
    EXPECT_EQ(pDevice->AdjustInnerSurface(&format, 16, 16, 16, pOther, &untouched), VXR_NOT_SUPPORTED);
    EXPECT_EQ(format, VXR_SURFACE_RGBA);
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof(before)), 0);
    // Attached textures never enter the free list.
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).size() == 3u);

    pBgra->Release();
    pNv12->Release();
    pOther->Release();
    // With the test's own references released, no texture is left alive, so the device kept none
    // of the attached ones.
    EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D), 0u);
}

TEST_F(Dx11Test, CreationFailuresAndMissingDevice) {
    VXRDeviceDX11Impl* pDevice = InitDevice();
    // Injects E_OUTOFMEMORY into texture creation. The second request below succeeds, which shows
    // the injection covers only this one call.
    D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 0, 1, E_OUTOFMEMORY);
    TraceLines trace;
    VXRSurfaceData data;
    std::memset(&data, 0x5A, sizeof(data));
    const VXRSurfaceData before = data;
    // The injected HRESULT maps to VXR_OUT_OF_MEMORY, and the record keeps its fill pattern byte
    // for byte.
    EXPECT_EQ(pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 64, &data), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(std::memcmp(&data, &before, sizeof(data)), 0);
    const auto failed = trace.With(L"VXRPictureBufferImpl::AllocDX11 failed");
    ASSERT_EQ(failed.size(), 1u);
    // The trace line carries the failing HRESULT in hexadecimal.
    EXPECT_NE(failed[0].find(L"COM failed, HR = 8007000E"), std::wstring::npos);
    // Nothing entered the containers: a later request creates a texture.
    ASSERT_EQ(pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 64, &data), VXR_OK);
    pDevice->ReleaseSurface(&data, false);

    // This device is built directly on the context and never initialised, so it has no native
    // device. Both creation and attachment therefore answer VXR_NOT_INITIALIZED, each with its own
    // trace line.
    VXRInterfacePtr_T<VXRDeviceDX11Impl> bare(new VXRDeviceDX11Impl(m_pContext));
    EXPECT_EQ(bare->CreateSurface(VXR_SURFACE_BGRA, 16, 16, &data), VXR_NOT_INITIALIZED);
    EXPECT_EQ(trace.With(L"AllocDX11() - Device==NULL (VXR_FAIL)").size(), 1u);
    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    // The texture is made on the context's initialised native device; only bare lacks one.
    ID3D11Texture2D* pTexture = MakeTexture(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(bare->AdjustInnerSurface(&format, 0, 0, 0, pTexture, &data), VXR_NOT_INITIALIZED);
    EXPECT_EQ(trace.With(L"AllocDX9()- GetNativeDevice Failed").size(), 1u);
    pTexture->Release();
}

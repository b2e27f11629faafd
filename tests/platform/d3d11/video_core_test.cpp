// The output stamp of the Direct3D 11 stand-in's decoder, read back the way the system
// reads decoded pictures: an attached framework surface over the decoder texture, copied
// to host memory by the core's Direct3D 11 device.
#include <dxva.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d11_test_support.h"
#include "vxr/context.h"
#include "vxr/data.h"

namespace {

using namespace vxr;

TEST(VideoStampThroughCore, SurfaceCopyShowsWhichSubmissionTheTextureHolds) {
    D3D11StandinReset();
    D3D11StandinSetDecoding(FALSE);
    {
        VXRContext* plain = nullptr;
        ASSERT_EQ(VXR_OK, VXRCreateContext(&plain));
        void* view = nullptr;
        // QueryInterface hands out its own reference to the extended interface, so the plain one
        // can be released at once; the extended context is released at the end of the scope.
        ASSERT_EQ(VXR_OK, plain->QueryInterface(VXRContextEx::IID(), &view));
        plain->Release();
        VXRContextEx* context = static_cast<VXRContextEx*>(view);
        ASSERT_EQ(VXR_OK, context->InitDX11(nullptr, VXR_DX11_0));
        // The device is taken back from the context, so the decoder and texture below live on the
        // same device that the core later copies with.
        ID3D11Device* device = static_cast<ID3D11Device*>(context->GetDX11(VXR_DX11_0));
        ASSERT_NE(nullptr, device);

        Com<ID3D11VideoDevice> video;
        ASSERT_EQ(S_OK, device->QueryInterface(video.Put()));
        Com<ID3D11DeviceContext> immediate;
        device->GetImmediateContext(immediate.Put());
        Com<ID3D11VideoContext> videoContext;
        ASSERT_EQ(S_OK, immediate->QueryInterface(videoContext.Put()));

        // Decoder of 48 x 32 pictures into a 64 x 48 pool texture.
        D3D11_VIDEO_DECODER_DESC desc{DXVA2_ModeH264_E, 48, 32, DXGI_FORMAT_NV12};
        D3D11_VIDEO_DECODER_CONFIG config;
        // The configuration is copied bytewise from the third default record; the next line checks
        // that this record belongs to the H.264 profile used in desc, since a record of another
        // profile is refused at creation.
        std::memcpy(&config, &dxva_standin::DefaultProfiles()[2].Config, sizeof(config));
        ASSERT_EQ(DXVA2_ModeH264_E, dxva_standin::DefaultProfiles()[2].Profile);
        Com<ID3D11VideoDecoder> decoder;
        ASSERT_EQ(S_OK, video->CreateVideoDecoder(&desc, &config, decoder.Put()));
        Com<ID3D11Texture2D> texture;
        // The pool texture is larger than the decoded pictures, so the stamp fills only its
        // top-left 48 x 32 part; only that part is read back below.
        const D3D11_TEXTURE2D_DESC td = TexDesc(64, 48, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_DECODER);
        ASSERT_EQ(S_OK, device->CreateTexture2D(&td, nullptr, texture.Put()));
        D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC vd{};
        vd.DecodeProfile = DXVA2_ModeH264_E;
        vd.ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
        Com<ID3D11VideoDecoderOutputView> outputView;
        ASSERT_EQ(S_OK, video->CreateVideoDecoderOutputView(texture.Get(), &vd, outputView.Put()));

        // With the log off, the 300 frames leave no records, but their serials still count, so the
        // last stamp is that of serial 300.
        D3D11StandinSetFrameLog(FALSE, 0);
        // The numbers agree with luma carrying the serial's low byte and chroma the next byte: 300
        // = 1 * 256 + 44.
        for (int i = 0; i < 300; ++i) {  // serial 300: luma 44, chroma 1
            ASSERT_EQ(S_OK, videoContext->DecoderBeginFrame(decoder.Get(), outputView.Get(), 0, nullptr));
            ASSERT_EQ(S_OK, videoContext->DecoderEndFrame(decoder.Get()));
        }

        VXRSurface* surface = nullptr;
        ASSERT_EQ(VXR_OK, context->CreateAttachedSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 0, 0, 48, 32, 64, 48,
                                                         texture.Get(), &surface));
        // The core's copy of the picture into host memory.
        ASSERT_EQ(VXR_OK, surface->Convert(VXR_MEMORY_HOST));
        // NV12 has two planes: plane 0 is luma with 32 rows, plane 1 is interleaved chroma with
        // half as many rows, each 48 bytes wide.
        for (uint32_t p = 0; p < 2; ++p) {
            VXRPlane* plane = surface->GetPlaneAt(p);
            const int32_t rowBytes = plane->GetWidth() * plane->GetPixelSizeInBytes();
            EXPECT_EQ(48, rowBytes);
            EXPECT_EQ(p == 0 ? 32 : 16, plane->GetHeight());
            const uint8_t* base = static_cast<const uint8_t*>(plane->GetNative());
            ASSERT_NE(nullptr, base);
            std::vector<uint8_t> host;
            for (int32_t row = 0; row < plane->GetHeight(); ++row) {
                // Rows are stepped by the host pitch, which can be wider than a row; only rowBytes
                // of each row are gathered, so padding is never compared.
                const uint8_t* line = base + static_cast<size_t>(row) * plane->GetHPitch();
                host.insert(host.end(), line, line + rowBytes);
            }
            EXPECT_EQ(std::vector<uint8_t>(host.size(), p == 0 ? 44 : 1), host) << "plane " << p;
        }
        surface->Release();
        // Every reference is dropped before the context goes, so the count after the scope can be
        // zero only if nothing the test created is still alive.
        decoder.Reset();
        outputView.Reset();
        texture.Reset();
        videoContext.Reset();
        immediate.Reset();
        video.Reset();
        context->Release();
    }
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
    D3D11StandinReset();
}

}  // namespace

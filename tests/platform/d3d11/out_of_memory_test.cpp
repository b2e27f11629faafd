// The Direct3D 11 stand-in when memory runs out: each call, with any one of its allocations
// failing, answers E_OUTOFMEMORY or succeeds (a journal entry is all that may be lost), hands out
// no half-made object, keeps its objects' counts and data as they were, and leaks nothing.
#include <dxva.h>

#include <cstring>
#include <functional>
#include <vector>

#include "d3d11_test_support.h"
#include "platform/allocationsweep.h"

namespace {

using platform_test::ExpectEachAllocationFailureAnswered;

// Decoders of these profiles decode (the stand-in's engines run): 64 x 32 pictures into NV12.
D3D11_VIDEO_DECODER_CONFIG ConfigOf(const GUID& profile) {
    for (const auto& p : dxva_standin::DefaultProfiles()) {
        if (p.Profile == profile) {
            D3D11_VIDEO_DECODER_CONFIG config;
            std::memcpy(&config, &p.Config, sizeof(config));
            return config;
        }
    }
    return {};
}

D3D11_VIDEO_DECODER_DESC DecoderDesc(const GUID& profile) {
    D3D11_VIDEO_DECODER_DESC d{};
    d.Guid = profile;
    d.SampleWidth = 64;
    d.SampleHeight = 32;
    d.OutputFormat = DXGI_FORMAT_NV12;
    return d;
}

D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC ViewDesc(const GUID& profile) {
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC d{};
    d.DecodeProfile = profile;
    d.ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
    return d;
}

// The buffers of one MJPEG frame whose headers the engine takes (its coded data is no picture):
// picture parameters (width - 1, height - 1, a frame structure) and a baseline 4:2:0 image.
std::vector<uint8_t> MjpegPictureParameters() {
    std::vector<uint8_t> p(44, 0);
    p[8] = 63;  // width - 1, little-endian
    p[10] = 31;
    p[17] = 3;  // a frame
    return p;
}
std::vector<uint8_t> MjpegImage() {
    return {0xFF, 0xD8,                                                  // start of image
            0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x40, 0x03,  // frame header, 64 x 32
            0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,        //   Y 2x2, Cb and Cr 1x1
            0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00,  // scan
            0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9};  // coded data, end of image
}

class D3D11OutOfMemoryTest : public D3D11Test {
protected:
    void SetUp() override {
        D3D11Test::SetUp();
        MakeDevice();
        ASSERT_EQ(S_OK, device_->QueryInterface(video_.Put()));
        ASSERT_EQ(S_OK, context_->QueryInterface(videoContext_.Put()));
        output_ = MakeTexture(TexDesc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_DECODER));
    }
    void TearDown() override {
        view_.Reset();
        decoder_.Reset();
        output_.Reset();
        videoContext_.Reset();
        video_.Reset();
        D3D11Test::TearDown();
    }

    // Sweeps a call that makes one object into *made: after each run the object is released and
    // the live count of its kind is back where it was.
    template <class T>
    void SweepCreation(D3D11_STANDIN_OBJECT kind, Com<T>* made, std::function<HRESULT()> call) {
        const UINT live = D3D11StandinGetLiveObjectCount(kind);
        ExpectEachAllocationFailureAnswered(S_OK, E_OUTOFMEMORY, call, [&](HRESULT hr) {
            EXPECT_EQ(SUCCEEDED(hr), made->Get() != nullptr) << "an object is handed out exactly on success";
            made->Reset();
            EXPECT_EQ(live, D3D11StandinGetLiveObjectCount(kind));
        });
    }

    // A decoder of the profile and a view of the output texture for it.
    void MakeDecoder(const GUID& profile) {
        const D3D11_VIDEO_DECODER_DESC desc = DecoderDesc(profile);
        const D3D11_VIDEO_DECODER_CONFIG config = ConfigOf(profile);
        const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC viewDesc = ViewDesc(profile);
        ASSERT_EQ(S_OK, video_->CreateVideoDecoder(&desc, &config, decoder_.Put()));
        ASSERT_EQ(S_OK, video_->CreateVideoDecoderOutputView(output_.Get(), &viewDesc, view_.Put()));
    }

    Com<ID3D11VideoDevice> video_;
    Com<ID3D11VideoContext> videoContext_;
    Com<ID3D11Texture2D> output_;
    Com<ID3D11VideoDecoder> decoder_;
    Com<ID3D11VideoDecoderOutputView> view_;
};

TEST_F(D3D11OutOfMemoryTest, CreationsHandOutWholeObjectsOrNone) {
    Com<ID3D11Device> device;
    SweepCreation(D3D11_STANDIN_OBJECT_DEVICE, &device, [&] {
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                 device.Put(), nullptr, nullptr);
    });
    Com<ID3D11Texture2D> texture;
    const D3D11_TEXTURE2D_DESC desc =
        TexDesc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 3, 2);
    SweepCreation(D3D11_STANDIN_OBJECT_TEXTURE2D, &texture,
                  [&] { return device_->CreateTexture2D(&desc, nullptr, texture.Put()); });
    Com<ID3D11VideoDecoder> decoder;
    const D3D11_VIDEO_DECODER_DESC decoderDesc = DecoderDesc(DXVA2_ModeH264_E);
    const D3D11_VIDEO_DECODER_CONFIG config = ConfigOf(DXVA2_ModeH264_E);
    SweepCreation(D3D11_STANDIN_OBJECT_VIDEO_DECODER, &decoder,
                  [&] { return video_->CreateVideoDecoder(&decoderDesc, &config, decoder.Put()); });
    Com<ID3D11VideoDecoderOutputView> view;
    const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC viewDesc = ViewDesc(DXVA2_ModeH264_E);
    SweepCreation(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW, &view,
                  [&] { return video_->CreateVideoDecoderOutputView(output_.Get(), &viewDesc, view.Put()); });
    EXPECT_EQ(1u, RefCountOf(output_.Get())) << "no view left holding the texture";
}

TEST_F(D3D11OutOfMemoryTest, QueriesAnswerOutOfMemory) {
    const D3D11_VIDEO_DECODER_DESC desc = DecoderDesc(DXVA2_ModeH264_E);
    UINT count = 0;
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY, [&] { return video_->GetVideoDecoderConfigCount(&desc, &count); }, [](HRESULT) {});
    EXPECT_EQ(1u, count);
    BOOL supported = FALSE;
    const GUID profile = DXVA2_ModeH264_E;
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY, [&] { return video_->CheckVideoDecoderFormat(&profile, DXGI_FORMAT_NV12, &supported); },
        [](HRESULT) {});
    EXPECT_EQ(TRUE, supported);
}

// Private data replaced under a failing allocation keeps the old data, and an interface that could
// not be stored holds no reference.
TEST_F(D3D11OutOfMemoryTest, RefusedPrivateDataLeavesTheOldData) {
    const GUID key = {0x1a2b3c4d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const std::vector<uint8_t> old(40, 0x11), fresh(40, 0x22);
    ASSERT_EQ(S_OK, output_->SetPrivateData(key, static_cast<UINT>(old.size()), old.data()));
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY,
        [&] { return output_->SetPrivateData(key, static_cast<UINT>(fresh.size()), fresh.data()); },
        [&](HRESULT hr) {
            std::vector<uint8_t> stored(64);
            UINT size = static_cast<UINT>(stored.size());
            ASSERT_EQ(S_OK, output_->GetPrivateData(key, &size, stored.data()));
            stored.resize(size);
            EXPECT_EQ(SUCCEEDED(hr) ? fresh : old, stored);
            ASSERT_EQ(S_OK, output_->SetPrivateData(key, static_cast<UINT>(old.size()), old.data()));
        });

    const GUID interfaceKey = {0x5a6b7c8d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const ULONG references = RefCountOf(device_.Get());
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY, [&] { return output_->SetPrivateDataInterface(interfaceKey, device_.Get()); },
        [&](HRESULT hr) {
            EXPECT_EQ(SUCCEEDED(hr) ? references + 1 : references, RefCountOf(device_.Get()))
                << "the store holds one reference";
            ASSERT_EQ(S_OK, output_->SetPrivateDataInterface(interfaceKey, nullptr));
        });
}

// A frame whose end fails for want of memory is closed: the decoder begins the next one.
TEST_F(D3D11OutOfMemoryTest, FrameEndingOutOfMemoryIsClosed) {
    MakeDecoder(DXVA_ModeMJPEG_VLD_ZTX);
    // The image's coded data is no picture: with decode failures not reported, only memory can fail the end.
    D3D11StandinSetDecodeFailuresReported(FALSE);
    const std::vector<uint8_t> parameters = MjpegPictureParameters(), image = MjpegImage();
    auto submitFrame = [&] {
        ASSERT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder_.Get(), view_.Get(), 0, nullptr));
        const struct {
            D3D11_VIDEO_DECODER_BUFFER_TYPE type;
            const std::vector<uint8_t>& bytes;
        } buffers[] = {{D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, parameters},
                       {D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, image}};
        D3D11_VIDEO_DECODER_BUFFER_DESC descs[2] = {};
        for (int i = 0; i < 2; ++i) {
            UINT size = 0;
            void* memory = nullptr;
            ASSERT_EQ(S_OK, videoContext_->GetDecoderBuffer(decoder_.Get(), buffers[i].type, &size, &memory));
            ASSERT_GE(size, buffers[i].bytes.size());
            std::memcpy(memory, buffers[i].bytes.data(), buffers[i].bytes.size());
            ASSERT_EQ(S_OK, videoContext_->ReleaseDecoderBuffer(decoder_.Get(), buffers[i].type));
            descs[i].BufferType = buffers[i].type;
            descs[i].DataSize = static_cast<UINT>(buffers[i].bytes.size());
        }
        ASSERT_EQ(S_OK, videoContext_->SubmitDecoderBuffers(decoder_.Get(), 2, descs));
    };
    submitFrame();
    ExpectEachAllocationFailureAnswered(
        S_OK, E_OUTOFMEMORY, [&] { return videoContext_->DecoderEndFrame(decoder_.Get()); },
        [&](HRESULT) { submitFrame(); });
    EXPECT_EQ(S_OK, videoContext_->DecoderEndFrame(decoder_.Get()));
}

}  // namespace

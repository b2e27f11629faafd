// A first stream through the raw client calls and the driver stand-in: service on the context's
// Direct3D 11 device, encoder, state 1, configuration read and sent, extra data, eight pictures,
// outputs queried and reclaimed. The extra data and the outputs (their own parameter sets
// removed) decode with ffmpeg to exactly the input pictures.
#include <d3d11.h>
#include <d3d11_sharing.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "annexbfilter.h"
#include "configexchange.h"
#include "extradata.h"
#include "oztclient.h"
#include "standincontrols.h"
#include "support/ffmpeg_framemd5.h"
#include "support/testfiles.h"
#include "vxr/context.h"

using vxr::test::DriverStandin;

namespace {

typedef std::vector<uint8_t> Bytes;

// Neither size is a multiple of 16, so the stream needs cropping. One NV12 picture is 72 * 40 * 3
// / 2 = 4320 bytes, which is the size ReadPictures uses to split the clip.
constexpr uint32_t kWidth = 72;
constexpr uint32_t kHeight = 40;

// Describes one instantiation. The profile goes into the creation record exactly as given (66 or
// 77 in the cases below). The scanType goes into both the creation record and the configuration,
// and is 1 for the interlaced cases.
struct StreamCase {
    const char* name;
    int32_t profile;
    int32_t scanType;
};

class FirstStream : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        // Resetting first keeps counts left by an earlier test out of the LiveCounts check in
        // TearDown.
        DriverStandin::Reset();
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_context));
        ASSERT_EQ(VXR_OK, m_context->InitDX11(nullptr, vxr::VXR_DX11_0));
        // The service and the texture are both created later on this same device, so the encoder
        // and its input surfaces share it.
        m_device = static_cast<ID3D11Device*>(m_context->GetDX11(vxr::VXR_DX11_0));
        ASSERT_NE(nullptr, m_device);
    }
    void TearDown() override {
        // The encoder is destroyed before the service it was created on is released, and the
        // context is terminated last.
        if (m_texture != nullptr) m_texture->Release();
        if (m_encoder != nullptr) {
            _OZT_HANDLE_REQUEST q = {sizeof(q), 0, m_encoder, 0};
            _OZT_RESPONSE r = {sizeof(r), 0};
            EXPECT_EQ(OZT_STATUS_OK, ozt_destroy_encoder(m_service, &q, &r));
        }
        if (m_service != nullptr) {
            _OZT_HANDLE_REQUEST q = {sizeof(q), 0, m_service, 0};
            _OZT_RESPONSE r = {sizeof(r), 0};
            EXPECT_EQ(OZT_STATUS_OK, ozt_release_service(&q, &r));
        }
        if (m_context != nullptr) {
            m_context->Terminate();
            m_context->Release();
        }
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), DriverStandin::LiveCounts());
        DriverStandin::Reset();
    }

    // The clip's NV12 pictures into the slices of one texture array.
    void UploadClip(const std::vector<Bytes>& pictures) {
        // There is one array slice per picture, so slice i later names picture i in the encode
        // loop.
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.MipLevels = 1;
        desc.ArraySize = static_cast<UINT>(pictures.size());
        desc.Format = DXGI_FORMAT_NV12;
        desc.SampleDesc = {1, 0};
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        ASSERT_EQ(S_OK, m_device->CreateTexture2D(&desc, nullptr, &m_texture));
        ID3D11StandinTextureMemory* memory = nullptr;
        ASSERT_EQ(S_OK, m_texture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&memory)));
        for (UINT slice = 0; slice < pictures.size(); ++slice) {
            D3D11_STANDIN_SUBRESOURCE_MEMORY m{};
            ASSERT_EQ(S_OK, memory->GetSubresourceMemory(slice, &m));
            uint8_t* base = static_cast<uint8_t*>(m.pData);
            const uint8_t* nv12 = pictures[slice].data();
            // Rows are copied one at a time because RowPitch can be larger than the 72-byte width.
            // The luma plane takes the first 40 rows of the input picture.
            for (uint32_t row = 0; row < kHeight; ++row) {
                std::memcpy(base + m.PlaneOffset[0] + static_cast<size_t>(row) * m.RowPitch, nv12 + row * kWidth,
                            kWidth);
            }
            // The interleaved chroma plane has half as many rows and is read from the input after
            // the luma. For example, chroma row 0 starts at input byte 40 * 72 = 2880. It is
            // written with the same RowPitch as luma.
            for (uint32_t row = 0; row < kHeight / 2; ++row) {
                std::memcpy(base + m.PlaneOffset[1] + static_cast<size_t>(row) * m.RowPitch,
                            nv12 + (kHeight + row) * kWidth, kWidth);
            }
        }
        // Only the memory interface is released here. m_texture stays alive for the encode loop
        // and is released in TearDown.
        memory->Release();
    }

    // Queries until the driver has nothing more, reclaiming each output.
    void Drain(Bytes* stream) {
        // Each pass asks for an output with its info block attached. The loop ends when the
        // response reports a count of zero.
        for (;;) {
            _OZT_OUTPUT_INFO info = {};
            info.size = sizeof(info);
            _OZT_OUTPUT output = {};
            output.size = sizeof(output);
            output.flags = OZT_OUTPUT_HAS_INFO;
            output.info = &info;
            _OZT_VALUE_REQUEST q = {sizeof(q), 0, 1, 0};
            _OZT_QUERY_OUTPUTS_RESPONSE r = {sizeof(r), 0, 0, &output};
            ASSERT_EQ(OZT_STATUS_OK, ozt_query_outputs(m_encoder, &q, &r));
            if (r.count == 0) return;
            // The bytes are appended to the stream before the buffer is handed back by its
            // bufferId.
            stream->insert(stream->end(), output.data, output.data + output.length);
            _OZT_VALUE_REQUEST reclaim = {sizeof(reclaim), 0, output.bufferId, 0};
            _OZT_RESPONSE done = {sizeof(done), 0};
            ASSERT_EQ(OZT_STATUS_OK, ozt_reclaim_output_resource(m_encoder, &reclaim, &done));
        }
    }

    // These stay null until set, so TearDown skips anything a test never created, for example
    // after an early ASSERT.
    vxr::VXRContext* m_context = nullptr;
    ID3D11Device* m_device = nullptr;
    ID3D11Texture2D* m_texture = nullptr;
    OZT_HANDLE m_service = nullptr;
    OZT_HANDLE m_encoder = nullptr;
};

TEST_P(FirstStream, ExtraDataAndOutputsDecodeToTheInput) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<Bytes> pictures =
        vxr::test::ReadPictures(vxr::test::TestDataPath("ztxozt/clip72x40.nv12"), kWidth * kHeight * 3 / 2);
    const std::vector<std::string> expected =
        vxr::test::ReadFrameMd5(vxr::test::TestDataPath("ztxozt/clip72x40.framemd5"));
    // Both files must hold eight entries so that picture i matches MD5 line i.
    ASSERT_EQ(8u, pictures.size());
    ASSERT_EQ(8u, expected.size());

    // Service on the context's device; encoder from the AVC creation record; running.
    _OZT_CREATE_SERVICE_REQUEST serviceRequest = {sizeof(serviceRequest), 0, OZT_DEVICE_DX11, m_device, 0};
    _OZT_CREATE_SERVICE_RESPONSE serviceResponse = {sizeof(serviceResponse), 0, nullptr, 0};
    ASSERT_EQ(OZT_STATUS_OK, ozt_create_service(&serviceRequest, &serviceResponse));
    m_service = serviceResponse.service;
    OztDeviceCaps caps;
    // The encoder is only created once the device's capabilities report AVC.
    ASSERT_EQ(VXR_OK, caps.QueryDeviceCaps(m_service));
    ASSERT_TRUE(caps.avcReported);

    // The frame size, frame rate and scan type go both into the configuration and into its AVC
    // creation record. The creation record is what ozt_create_encoder receives.
    EncodeConfig config(OZT_MODE_AVC);
    config.width = kWidth;
    config.height = kHeight;
    config.frameRateNum = 25;
    config.frameRateDen = 1;
    _OZT_CREATE_AVC& create = config.createAvc;
    create.width = kWidth;
    create.height = kHeight;
    create.profile = GetParam().profile;
    create.level = 30;
    create.frameRateNum = 25;
    create.frameRateDen = 1;
    create.scanType = GetParam().scanType;
    // given marks scanType as set in the creation record.
    create.given = OZT_CREATE_AVC_SCAN_TYPE_GIVEN;
    config.scanType = GetParam().scanType;
    // Called only after scanType is set on both the configuration and the creation record.
    config.UpdateLtrEnable();
    _OZT_LIST_REQUEST createRequest = {sizeof(createRequest), 0, OZT_MODE_AVC, &config.createAvc, 0};
    _OZT_CREATE_ENCODER_RESPONSE createResponse = {sizeof(createResponse), 0, nullptr};
    ASSERT_EQ(OZT_STATUS_OK, ozt_create_encoder(m_service, &createRequest, &createResponse));
    m_encoder = createResponse.encoder;
    _OZT_VALUE_REQUEST stateRequest = {sizeof(stateRequest), 0, 1, 0};
    _OZT_RESPONSE stateResponse = {sizeof(stateResponse), 0};
    // State 1 is set on the encoder before its configuration is read back.
    ASSERT_EQ(OZT_STATUS_OK, ozt_set_encoder_state(m_encoder, &stateRequest, &stateResponse));

    // Blocks read, marked and sent; the extra data from what the driver returned.
    ASSERT_EQ(VXR_OK, GetEncodeConfig(m_encoder, &config, kEncoderCodecAVC, caps));
    // With all four changed flags set, SendConfig sends every block it read. BuildExtraData then
    // works from the configuration exactly as sent.
    config.pictureControlChanged = config.rateControlChanged = true;
    config.motionEstimationChanged = config.vuiChanged = true;
    ASSERT_EQ(VXR_OK, SendConfig(m_encoder, &config, kEncoderCodecAVC));
    vxr::VXRBuffer* extraData = nullptr;
    ASSERT_EQ(VXR_OK, BuildExtraData(config, m_context, &extraData));
    const uint8_t* extra = static_cast<const uint8_t*>(extraData->GetNative());
    Bytes stream(extra, extra + extraData->GetSize());
    extraData->Release();
    // The dirty marks are cleared only after the send and the extra data are both done.
    config.ClearDirty();

    // Eight pictures, then the end of the stream.
    UploadClip(pictures);
    Bytes outputs;
    for (uint32_t i = 0; i < pictures.size(); ++i) {
        _OZT_SURFACE_DX11 surface = {m_texture, i};
        _OZT_PICTURE picture = config.picture;
        picture.pictureStructure = 1;
        // Each encode call takes a list of two items: slice i as the surface, and a copy of the
        // configuration's picture parameters.
        _OZT_ENCODE_ITEM items[2] = {{OZT_ITEM_SURFACE, &surface}, {OZT_ITEM_PICTURE, &picture}};
        _OZT_LIST_REQUEST q = {sizeof(q), 0, 2, items, 0};
        _OZT_ENCODE_RESPONSE r = {sizeof(r), 0, 0};
        ASSERT_EQ(OZT_STATUS_OK, ozt_encode(m_encoder, &q, &r));
        // Draining after every picture collects outputs in the order the driver returns them and
        // reclaims each buffer before the next encode.
        Drain(&outputs);
    }
    // The end-of-stream request carries only a picture item, with both the flag and the
    // endOfStream field set. The drain after it collects any outputs still held.
    _OZT_PICTURE end = config.picture;
    end.flags = OZT_PICTURE_FLAG_END_OF_STREAM;
    end.endOfStream = 1;
    end.pictureStructure = 1;
    _OZT_ENCODE_ITEM endItem = {OZT_ITEM_PICTURE, &end};
    _OZT_LIST_REQUEST endRequest = {sizeof(endRequest), 0, 1, &endItem, 0};
    _OZT_ENCODE_RESPONSE endResponse = {sizeof(endResponse), 0, 0};
    ASSERT_EQ(OZT_STATUS_OK, ozt_encode(m_encoder, &endRequest, &endResponse));
    Drain(&outputs);
    // The end marker is not counted as a picture: exactly the eight uploaded pictures must have
    // been coded.
    EXPECT_EQ(8u, DriverStandin::PicturesCoded());

    // Only the extra data's parameter sets describe the pictures.
    const Bytes pictureData = WithoutParameterSets(outputs);
    stream.insert(stream.end(), pictureData.begin(), pictureData.end());
    // The decoded frames' MD5 values must match the reference clip line for line. The written
    // file's name carries the case name.
    EXPECT_EQ(expected, vxr::test::DecodeFrameMd5(stream, std::string("encoderrqn_") + GetParam().name + ".264"));
}

// Each profile is covered in progressive (scanType 0) and interlaced (scanType 1) form.
const StreamCase kCases[] = {
    {"Baseline", 66, 0},
    {"Main", 77, 0},
    {"BaselineInterlaced", 66, 1},
    {"MainInterlaced", 77, 1},
};

// The case name becomes the test-name suffix, as in
// Profiles/FirstStream.ExtraDataAndOutputsDecodeToTheInput/Main.
INSTANTIATE_TEST_SUITE_P(Profiles, FirstStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

}  // namespace

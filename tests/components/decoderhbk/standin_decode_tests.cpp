// The Direct3D 11 video stand-in decodes what the DirectX layer submits: every picture of the
// committed H.264 streams, parsed into records, turned into buffers by the engine base and
// submitted to the stand-in, hashes as ffmpeg's framemd5 of the same stream once the pictures
// are put in the engine's output order; buffers it cannot decode are logged with their reason.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d11_standin_test.h>
#include <dxva.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "d3d11_test_support.h"
#include "decodeprofiles.h"
#include "h264/h264testutil.h"
#include "support/ffmpeg_framemd5.h"
#include "mjpeg/mjpegexpected.h"
#include "mpeg2/mpeg2streamparser.h"
#include "mpeg2/mpeg2streams.h"
#include "mpeg4/mpeg4streamparser.h"
#include "support/testfiles.h"
#include "testengine.h"
#include "texturemd5.h"

using namespace vxr::test;

namespace {

// The engine with its output order exposed as pool indices.
class OrderEngine : public TestEngine {
public:
    int32_t NextReady(bool draining) {
        int32_t index = -1;
        GetNextReadySurface(draining, &index);
        return index;
    }
};

// A stand-in device with one decoder and one output texture; each picture's buffers are
// submitted as one frame and the output hashed after it ends.
class StandinDecoder {
public:
    explicit StandinDecoder(const GUID& profile) : profile_(profile) {
        D3D11StandinReset();
        EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                          device_.Put(), nullptr, context_.Put()));
        EXPECT_EQ(S_OK, device_->QueryInterface(video_.Put()));
        EXPECT_EQ(S_OK, context_->QueryInterface(videoContext_.Put()));
    }

    void Open(UINT width, UINT height) {
        D3D11_VIDEO_DECODER_DESC desc{profile_, width, height, DXGI_FORMAT_NV12};
        D3D11_VIDEO_DECODER_CONFIG config;
        ASSERT_EQ(S_OK, video_->GetVideoDecoderConfig(&desc, 0, &config));
        ASSERT_EQ(S_OK, video_->CreateVideoDecoder(&desc, &config, decoder_.Put()));
        const D3D11_TEXTURE2D_DESC t =
            TexDesc(width, height, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_DECODER, 0, 1);
        ASSERT_EQ(S_OK, device_->CreateTexture2D(&t, nullptr, texture_.Put()));
        D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC v{};
        v.DecodeProfile = profile_;
        v.ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
        ASSERT_EQ(S_OK, video_->CreateVideoDecoderOutputView(texture_.Get(), &v, view_.Put()));
    }
    bool IsOpen() const { return decoder_.Get() != nullptr; }

    // Submits the buffers as one frame; answers the frame's log entry. A frame logged with a
    // status ends with a failure.
    DxvaStandinFrame Submit(const std::vector<TestEngine::Load>& loads) {
        std::vector<D3D11_VIDEO_DECODER_BUFFER_DESC> descs;
        for (const TestEngine::Load& load : loads) {
            const auto type = static_cast<D3D11_VIDEO_DECODER_BUFFER_TYPE>(load.type);
            UINT size = 0;
            void* memory = nullptr;
            EXPECT_EQ(S_OK, videoContext_->GetDecoderBuffer(decoder_.Get(), type, &size, &memory));
            EXPECT_LE(load.bytes.size(), size);
            if (!load.bytes.empty()) std::memcpy(memory, load.bytes.data(), load.bytes.size());
            EXPECT_EQ(S_OK, videoContext_->ReleaseDecoderBuffer(decoder_.Get(), type));
            D3D11_VIDEO_DECODER_BUFFER_DESC d{};
            d.BufferType = type;
            d.DataSize = static_cast<UINT>(load.bytes.size());
            descs.push_back(d);
        }
        EXPECT_EQ(S_OK, videoContext_->DecoderBeginFrame(decoder_.Get(), view_.Get(), 0, nullptr));
        EXPECT_EQ(S_OK,
                  videoContext_->SubmitDecoderBuffers(decoder_.Get(), static_cast<UINT>(descs.size()), descs.data()));
        const HRESULT end = videoContext_->DecoderEndFrame(decoder_.Get());
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        if (frames.empty()) return DxvaStandinFrame{};
        EXPECT_EQ(frames.back().DecodeStatus.empty() ? S_OK : E_FAIL, end) << frames.back().DecodeStatus;
        EXPECT_EQ(end, frames.back().EndResult);
        return frames.back();
    }

    // MD5 of the output's top-left width x height as planar 4:2:0 (Y, U, V).
    std::string Hash(UINT width, UINT height) { return TextureMd5(texture_.Get(), width, height); }

private:
    GUID profile_;
    Com<ID3D11Device> device_;
    Com<ID3D11DeviceContext> context_;
    Com<ID3D11VideoDevice> video_;
    Com<ID3D11VideoContext> videoContext_;
    Com<ID3D11VideoDecoder> decoder_;
    Com<ID3D11Texture2D> texture_;
    Com<ID3D11VideoDecoderOutputView> view_;
};

std::vector<std::string> ReferenceHashes(const std::string& path) { return vxr::test::ReadFrameMd5(path); }

struct StreamCase {
    const char* name;
    UINT width, height;  // visible size
};

// The hashes of a stream's pictures in the engine's output order, and every frame status that
// was not "".
struct StreamRun {
    std::vector<std::string> hashes;
    std::vector<std::string> statuses;
};

// Decodes records through the engine base and the stand-in. `next` hands out the next record
// (null at the end) and its size.
// A change to a picture's buffers before they are submitted.
using Mutation = std::function<void(std::vector<TestEngine::Load>&)>;

template <class Next>
StreamRun RunStream(int32_t codec, const GUID& profile, const StreamCase& c, Next&& next,
                    const Mutation& mutate = Mutation()) {
    StreamRun run;
    OrderEngine engine;
    engine.SetBufferMode(0);
    engine.InitDecoder(codec, 64, 48, 0, 0, 21);
    engine.ResetSurfaces();
    StandinDecoder standin(profile);
    standin.Open((c.width + 15) / 16 * 16, (c.height + 15) / 16 * 16);
    std::map<int32_t, std::string> decoded;
    auto drain = [&](bool draining) {
        for (int32_t index; (index = engine.NextReady(draining)) >= 0;) {
            run.hashes.push_back(decoded[index]);
            engine.SetSurfaceStatus(index, VXR_DECODE_SURFACE_FREE);
        }
    };
    size_t size = 0;
    for (void* record; (record = next(&size)) != nullptr;) {
        engine.loads.clear();
        const int32_t index = engine.Decode(codec, record, size);
        if (index < 0 || engine.loads.empty()) break;
        if (mutate) mutate(engine.loads);
        const DxvaStandinFrame frame = standin.Submit(engine.loads);
        if (!frame.DecodeStatus.empty()) run.statuses.push_back(frame.DecodeStatus);
        decoded[index] = standin.Hash(c.width, c.height);
        drain(false);
    }
    drain(true);
    return run;
}

// An H.264 stream from its bytes; RunH264 below reads the committed stream of the case's name.
StreamRun RunH264Data(const vxr::test::Bytes& data, const StreamCase& c, const Mutation& mutate = Mutation()) {
    vxr::test::TestCore core;
    std::unique_ptr<uint8_t[]> record(new uint8_t[core.RecordSize()]());
    bool first = true;
    VXR_RESULT r = VXR_REPEAT;
    return RunStream(
        5, DXVA2_ModeH264_E, c,
        [&](size_t* size) -> void* {
            if (r != VXR_REPEAT) return nullptr;
            r = first ? core.ParseInto(true, data.data(), static_cast<uint32_t>(data.size()), record.get())
                      : core.ParseInto(false, nullptr, 0, record.get());
            first = false;
            *size = core.RecordSize();
            return r == VXR_OK || r == VXR_REPEAT ? record.get() : nullptr;
        },
        mutate);
}

StreamRun RunH264(const StreamCase& c, const Mutation& mutate = Mutation()) {
    return RunH264Data(vxr::test::ReadFile(std::string(c.name) + ".264"), c, mutate);
}

StreamRun RunMpeg2(const StreamCase& c) {
    const std::vector<vxr::test::ExpectedPicture> pictures =
        vxr::test::LoadExpectedStream(vxr::test::TestDataPath("mpeg2"), c.name);
    MPEG2StreamParser parser;
    std::unique_ptr<MPEG2ParsedData> record = NewRecord<MPEG2ParsedData>();
    size_t p = 0;
    return RunStream(1, DXVA2_ModeMPEG2_VLD, c, [&](size_t* size) -> void* {
        if (p >= pictures.size()) return nullptr;
        const std::vector<uint8_t>& bytes = pictures[p++].packet;
        if (parser.ParseInput(bytes.data(), bytes.size()) != VXR_OK || parser.FrontRecord() == nullptr) return nullptr;
        parser.PopRecordTo(record.get());
        *size = sizeof(MPEG2ParsedData);
        return record.get();
    });
}

// MPEG-4 through the DirectX layer's own builder: the maker's picture-parameter layout. The
// whole stream is one input; the parser queues one record per VOP.
StreamRun RunMpeg4(const StreamCase& c) {
    const std::vector<uint8_t> data = vxr::test::ReadFileBytes(vxr::test::TestDataPath("mpeg4/") + c.name + ".m4v");
    MPEG4StreamParser parser;
    std::unique_ptr<MPEG4ParsedData> record = NewRecord<MPEG4ParsedData>();
    bool parsed = false;
    return RunStream(2, DXVA_ModeMPEG4pt2_VLD_ZTX, c, [&](size_t* size) -> void* {
        if (!parsed && parser.ParseInput(data.data(), data.size()) != VXR_OK) return nullptr;
        parsed = true;
        if (parser.RecordCount() == 0) return nullptr;
        parser.PopRecordTo(record.get());
        *size = sizeof(MPEG4ParsedData);
        return record.get();
    });
}

const StreamCase kH264Cases[] = {
    {"aud_slices", 64, 48},     {"bpyramid", 64, 48}, {"nob_poc2", 64, 48},     {"weighted", 64, 48},
    {"cavlc_baseline", 64, 48}, {"cqm", 64, 48},      {"cqm_jvt", 64, 48},      {"mbaff", 64, 64},
    {"hrd_pic_struct", 64, 48}, {"open_gop", 64, 48}, {"crop1080", 1920, 1080}, {"lp_source", 32, 32},
};
const StreamCase kMpeg2Cases[] = {{"mpeg2_ipb", 64, 48}, {"mpeg2_interlaced", 96, 64}, {"mpeg2_matrices", 48, 32}};

const StreamCase kMpeg4Cases[] = {
    {"ipb", 64, 48}, {"matrices_qpel", 64, 48}, {"interlaced", 64, 64}, {"partitioned", 64, 48}};

class StandinH264Decode : public ::testing::TestWithParam<StreamCase> {};
class StandinMpeg2Decode : public ::testing::TestWithParam<StreamCase> {};
std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; }

}  // namespace

TEST_P(StandinH264Decode, PicturesHashAsFfmpegDecodesTheStream) {
    const StreamCase& c = GetParam();
    const std::vector<std::string> expected = ReferenceHashes(vxr::test::DataPath(std::string(c.name) + ".framemd5"));
    ASSERT_FALSE(expected.empty());
    const StreamRun run = RunH264(c);
    EXPECT_TRUE(run.statuses.empty()) << run.statuses.front();
    EXPECT_EQ(expected, run.hashes);
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, StandinH264Decode, ::testing::ValuesIn(kH264Cases), CaseName);

TEST_P(StandinMpeg2Decode, PicturesHashAsFfmpegDecodesTheStream) {
    const StreamCase& c = GetParam();
    const std::vector<std::string> expected = ReferenceHashes(vxr::test::TestDataPath("mpeg2/") + c.name + ".framemd5");
    ASSERT_FALSE(expected.empty());
    const StreamRun run = RunMpeg2(c);
    EXPECT_TRUE(run.statuses.empty()) << run.statuses.front();
    EXPECT_EQ(expected, run.hashes);
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, StandinMpeg2Decode, ::testing::ValuesIn(kMpeg2Cases), CaseName);

class StandinMpeg4Decode : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandinMpeg4Decode, PicturesHashAsFfmpegDecodesTheStream) {
    const StreamCase& c = GetParam();
    const std::vector<std::string> expected = ReferenceHashes(vxr::test::TestDataPath("mpeg4/") + c.name + ".framemd5");
    ASSERT_FALSE(expected.empty());
    const StreamRun run = RunMpeg4(c);
    EXPECT_TRUE(run.statuses.empty()) << run.statuses.front();
    EXPECT_EQ(expected, run.hashes);
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, StandinMpeg4Decode, ::testing::ValuesIn(kMpeg4Cases), CaseName);

namespace {

// The buffers of a stream's first picture as the engine base builds them.
std::vector<TestEngine::Load> FirstPictureLoads(const char* name) {
    OrderEngine engine;
    engine.SetBufferMode(0);
    engine.InitDecoder(5, 64, 48, 0, 0, 21);
    engine.ResetSurfaces();
    const vxr::test::Bytes data = vxr::test::ReadFile(std::string(name) + ".264");
    vxr::test::TestCore core;
    std::unique_ptr<uint8_t[]> record(new uint8_t[core.RecordSize()]());
    core.ParseInto(true, data.data(), static_cast<uint32_t>(data.size()), record.get());
    engine.Decode(5, record.get(), core.RecordSize());
    return engine.loads;
}

// A change to one picture's buffers and the status the stand-in logs for it.
struct Refusal {
    const char* what;
    void (*mutate)(std::vector<TestEngine::Load>&);
    const char* status;
};

// Each change, submitted alone, ends the frame with its status, neither decoded nor stamped.
void ExpectRefusals(const GUID& profile, const std::vector<TestEngine::Load>& loads,
                    const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestEngine::Load> changed = loads;
        c.mutate(changed);
        StandinDecoder standin(profile);
        standin.Open(64, 48);
        const DxvaStandinFrame frame = standin.Submit(changed);
        EXPECT_TRUE(frame.Ended);
        EXPECT_FALSE(frame.Decoded);
        EXPECT_FALSE(frame.Stamped);
        EXPECT_EQ(c.status, frame.DecodeStatus);
    }
}

// A slice control list followed by copies of itself: the same slices named times times.
void RepeatList(std::vector<uint8_t>& list, int times) {
    const std::vector<uint8_t> once = list;
    for (int i = 1; i < times; ++i) list.insert(list.end(), once.begin(), once.end());
}

DXVA_PicParams_H264& PicParams(std::vector<TestEngine::Load>& loads) {
    return *reinterpret_cast<DXVA_PicParams_H264*>(loads[0].bytes.data());
}
DXVA_Slice_H264_Short& FirstSlice(std::vector<TestEngine::Load>& loads) {
    return *reinterpret_cast<DXVA_Slice_H264_Short*>(loads[2].bytes.data());
}

}  // namespace

TEST(StandinH264Status, MalformedBuffersAreRefusedWithTheirReason) {
    const std::vector<Refusal> cases = {
        {"picture parameters short", [](std::vector<TestEngine::Load>& l) { l[0].bytes.resize(100); },
         "malformed buffers: picture parameters missing or short"},
        {"slice control cut", [](std::vector<TestEngine::Load>& l) { l[2].bytes.resize(7); },
         "malformed buffers: slice control is not a list of short slice records"},
        {"slice past the bitstream",
         [](std::vector<TestEngine::Load>& l) { FirstSlice(l).SliceBytesInBuffer = 0x7FFFFFF0u; },
         "malformed buffers: slice outside the bitstream buffer"},
        {"no start code",
         [](std::vector<TestEngine::Load>& l) { l[3].bytes[FirstSlice(l).BSNALunitDataLocation + 2] = 7; },
         "malformed buffers: slice without a start code"},
        {"slice groups", [](std::vector<TestEngine::Load>& l) { PicParams(l).num_slice_groups_minus1 = 1; },
         "unsupported: slice groups"},
        {"bit depth 10", [](std::vector<TestEngine::Load>& l) { PicParams(l).bit_depth_luma_minus8 = 2; },
         "unsupported: bit depth above 8"},
        {"4:2:2", [](std::vector<TestEngine::Load>& l) { PicParams(l).chroma_format_idc = 2; },
         "unsupported: chroma format other than 4:2:0 or 4:0:0"},
        {"order count type 3", [](std::vector<TestEngine::Load>& l) { PicParams(l).pic_order_cnt_type = 3; },
         "malformed buffers: picture order count type"},
        {"order count type 1, slice header cut",
         [](std::vector<TestEngine::Load>& l) {
             PicParams(l).pic_order_cnt_type = 1;
             FirstSlice(l).SliceBytesInBuffer = 7;
         },
         "malformed buffers: slice header"},
        {"zero in a matrix", [](std::vector<TestEngine::Load>& l) { l[1].bytes[5] = 0; },
         "malformed buffers: zero in a scaling list"},
        {"slices named again and again", [](std::vector<TestEngine::Load>& l) { RepeatList(l[2].bytes, 64); },
         "malformed buffers: slices cover more than the bitstream buffer"},
    };
    const std::vector<TestEngine::Load> loads = FirstPictureLoads("aud_slices");
    ASSERT_EQ(4u, loads.size());
    ExpectRefusals(DXVA2_ModeH264_E, loads, cases);
}

// One changed byte of the submitted picture parameters changes the picture: the hashes above
// come from what was submitted, not from anything else the stand-in could see.
TEST(StandinH264Status, ChangedPictureParameterChangesThePicture) {
    const std::vector<TestEngine::Load> loads = FirstPictureLoads("aud_slices");
    ASSERT_EQ(4u, loads.size());
    std::string hashes[2];
    for (int mutated = 0; mutated < 2; ++mutated) {
        StandinDecoder standin(DXVA2_ModeH264_E);
        standin.Open(64, 48);
        if (mutated) D3D11StandinSetBufferMutation(0, offsetof(DXVA_PicParams_H264, pic_init_qp_minus26), 0x04);
        const DxvaStandinFrame frame = standin.Submit(loads);
        EXPECT_TRUE(frame.Decoded) << frame.DecodeStatus;
        EXPECT_EQ(loads[0].bytes, frame.Submissions.at(0).Buffers.at(0).Bytes);  // logged as submitted
        hashes[mutated] = standin.Hash(64, 48);
    }
    EXPECT_NE(hashes[0], hashes[1]);
}

// MPEG-2 buffers the stand-in refuses, each with its reason.
TEST(StandinMpeg2Status, RefusedBuffersGiveTheirReason) {
    const std::vector<vxr::test::ExpectedPicture> pictures =
        vxr::test::LoadExpectedStream(vxr::test::TestDataPath("mpeg2"), "mpeg2_ipb");
    ASSERT_FALSE(pictures.empty());
    MPEG2StreamParser parser;
    std::unique_ptr<MPEG2ParsedData> record = NewRecord<MPEG2ParsedData>();
    ASSERT_EQ(VXR_OK, parser.ParseInput(pictures[0].packet.data(), pictures[0].packet.size()));
    parser.PopRecordTo(record.get());
    OrderEngine engine;
    engine.InitDecoder(1, 64, 48, 0, 0, 9);
    engine.ResetSurfaces();
    ASSERT_GE(engine.Decode(1, record.get(), sizeof(MPEG2ParsedData)), 0);
    ASSERT_EQ(4u, engine.loads.size());
    const std::vector<Refusal> cases = {
        {"4:2:2",
         [](std::vector<TestEngine::Load>& l) { l[0].bytes[offsetof(DXVA_PictureParameters, bChromaFormat)] = 2; },
         "unsupported: chroma format other than 4:2:0"},
        {"structure",
         [](std::vector<TestEngine::Load>& l) { l[0].bytes[offsetof(DXVA_PictureParameters, bPicStructure)] = 1; },
         "malformed buffers: picture structure differs from the coding extension's"},
        {"slice past the bitstream",
         [](std::vector<TestEngine::Load>& l) {
             l[2].bytes[4] = 0xFF;
             l[2].bytes[5] = 0xFF;
         },
         "malformed buffers: slice outside the bitstream buffer"},
        {"slice control cut", [](std::vector<TestEngine::Load>& l) { l[2].bytes.resize(5); },
         "malformed buffers: slice control is not a list of slice records"},
        {"slices named again and again", [](std::vector<TestEngine::Load>& l) { RepeatList(l[2].bytes, 64); },
         "malformed buffers: slices cover more than the bitstream buffer"},
    };
    ExpectRefusals(DXVA2_ModeMPEG2_VLD, engine.loads, cases);
}

namespace {

// The buffers of the first VOP of a stream as the DirectX layer builds them (the maker's
// layout: picture parameters, then the VOP).
std::vector<TestEngine::Load> FirstVopLoads(const char* name) {
    const std::vector<uint8_t> data = vxr::test::ReadFileBytes(vxr::test::TestDataPath("mpeg4/") + name + ".m4v");
    MPEG4StreamParser parser;
    std::unique_ptr<MPEG4ParsedData> record = NewRecord<MPEG4ParsedData>();
    if (parser.ParseInput(data.data(), data.size()) != VXR_OK || parser.RecordCount() == 0) return {};
    parser.PopRecordTo(record.get());
    OrderEngine engine;
    engine.InitDecoder(2, 64, 48, 0, 0, 9);
    engine.ResetSurfaces();
    engine.Decode(2, record.get(), sizeof(MPEG4ParsedData));
    return engine.loads;
}

}  // namespace

// MPEG-4 buffers the stand-in refuses, each with its reason, and nothing read past a buffer.
TEST(StandinMpeg4Status, RefusedBuffersGiveTheirReason) {
    const std::vector<TestEngine::Load> first = FirstVopLoads("ipb");
    ASSERT_EQ(2u, first.size());
    const std::vector<Refusal> cases = {
        {"picture parameters short", [](std::vector<TestEngine::Load>& l) { l[0].bytes.resize(200); },
         "malformed buffers: picture parameters missing or short"},
        {"no bitstream", [](std::vector<TestEngine::Load>& l) { l.pop_back(); },
         "malformed buffers: bitstream missing"},
        {"static sprites", [](std::vector<TestEngine::Load>& l) { l[0].bytes[162] = 1; },
         "unsupported: sprites (global motion compensation)"},
        {"binary shape", [](std::vector<TestEngine::Load>& l) { l[0].bytes[22] = 1; },
         "unsupported: video_object_layer_shape other than rectangular"},
        {"complexity estimation", [](std::vector<TestEngine::Load>& l) { l[0].bytes[29] &= ~0x40; },
         "unsupported: complexity estimation"},
        {"time resolution 0",
         [](std::vector<TestEngine::Load>& l) {
             l[0].bytes[27] = 0;
             l[0].bytes[28] = 0;
         },
         "malformed buffers: vop_time_increment_resolution 0"},
        {"width 0",
         [](std::vector<TestEngine::Load>& l) {
             l[0].bytes[23] = 0;
             l[0].bytes[24] = 0;
         },
         "malformed buffers: picture size"},
        {"quarter_sample at version 1",
         [](std::vector<TestEngine::Load>& l) {
             l[0].bytes[21] = 1;
             l[0].bytes[29] |= 0x20;
         },
         "malformed buffers: quarter_sample with video_object_layer_verid 1"},
        {"zero in a loaded matrix",
         [](std::vector<TestEngine::Load>& l) {
             l[0].bytes[33] = 1;
             l[0].bytes[29] |= 0x08;
         },
         "malformed buffers: matrix entry"},
        {"no VOP start code", [](std::vector<TestEngine::Load>& l) { l[1].bytes[3] = 0xB3; },
         "malformed buffers: bitstream without a VOP start code"},
        {"VOP cut to its start code", [](std::vector<TestEngine::Load>& l) { l[1].bytes.resize(4); },
         "malformed buffers: bitstream without a VOP start code"},
        {"sprite VOP", [](std::vector<TestEngine::Load>& l) { l[1].bytes[4] |= 0xC0; },
         "unsupported: sprite VOP (global motion compensation)"},
    };
    ExpectRefusals(DXVA_ModeMPEG4pt2_VLD_ZTX, first, cases);
}

// One changed byte of the maker's picture parameters changes the picture: quant_type set
// without loaded matrices decodes with the default ones.
TEST(StandinMpeg4Status, ChangedPictureParameterChangesThePicture) {
    const std::vector<TestEngine::Load> loads = FirstVopLoads("ipb");
    ASSERT_EQ(2u, loads.size());
    std::string hashes[2];
    for (int mutated = 0; mutated < 2; ++mutated) {
        StandinDecoder standin(DXVA_ModeMPEG4pt2_VLD_ZTX);
        standin.Open(64, 48);
        if (mutated) D3D11StandinSetBufferMutation(DXVA2_PictureParametersBufferType, 33, 0x01);
        const DxvaStandinFrame frame = standin.Submit(loads);
        EXPECT_TRUE(frame.Decoded) << frame.DecodeStatus;
        hashes[mutated] = standin.Hash(64, 48);
    }
    EXPECT_NE(hashes[0], hashes[1]);
}

namespace {

// The MJPEG buffers of one image as the plug-in builds them: its picture parameters, then the
// image.
std::vector<TestEngine::Load> MjpegLoads(const std::vector<uint8_t>& image, int32_t width, int32_t height) {
    std::vector<uint8_t> params(kMJPEGPicParamsBytes);
    VXRBuildMJPEGPicParams(width, height, 0, params.data());
    return {{DXVA2_PictureParametersBufferType, params}, {DXVA2_BitStreamDateBufferType, image}};
}

// The first image of the 4:2:0 MJPEG stream.
std::vector<uint8_t> FirstMjpegImage() {
    const std::vector<uint8_t> data = vxr::test::ReadFileBytes(vxr::test::TestDataPath("mjpeg/frames420.mjpeg"));
    const std::vector<ExpectedImage> images = ReadExpectedImages(vxr::test::TestDataPath("mjpeg/frames420.expected"));
    if (images.empty() || static_cast<size_t>(images[0].offset + images[0].length) > data.size()) return {};
    return std::vector<uint8_t>(data.begin() + images[0].offset, data.begin() + images[0].offset + images[0].length);
}

// The position of the first marker code `code` in an image (0 when there is none).
size_t MarkerAt(const std::vector<uint8_t>& image, uint8_t code) {
    for (size_t i = 0; i + 1 < image.size(); ++i) {
        if (image[i] == 0xFF && image[i + 1] == code) return i + 1;
    }
    return 0;
}
size_t FrameHeaderAt(const std::vector<uint8_t>& image) { return MarkerAt(image, 0xC0); }

}  // namespace

// MJPEG buffers the stand-in refuses, each with its reason.
TEST(StandinMjpegStatus, RefusedBuffersGiveTheirReason) {
    const std::vector<uint8_t> image = FirstMjpegImage();
    ASSERT_FALSE(image.empty());
    ASSERT_NE(0u, FrameHeaderAt(image));
    // The Huffman tables end where the frame header starts (one case moves it in front).
    const size_t tables = MarkerAt(image, 0xC4);
    ASSERT_EQ(tables + 2 + (image[tables + 1] << 8 | image[tables + 2]), FrameHeaderAt(image));
    const std::vector<Refusal> cases = {
        {"4:4:4",
         [](std::vector<TestEngine::Load>& l) {
             l[1].bytes = vxr::test::ReadFileBytes(vxr::test::TestDataPath("mjpeg/frame.jpg"));
         },
         "unsupported: chroma format other than 4:2:0 or 4:2:2"},
        {"4:4:0 (luma sampled 1x2)",
         [](std::vector<TestEngine::Load>& l) { l[1].bytes[FrameHeaderAt(l[1].bytes) + 10] = 0x12; },
         "unsupported: chroma format other than 4:2:0 or 4:2:2"},
        {"progressive", [](std::vector<TestEngine::Load>& l) { l[1].bytes[FrameHeaderAt(l[1].bytes)] = 0xC2; },
         "unsupported: frame other than baseline or extended Huffman"},
        {"height differs", [](std::vector<TestEngine::Load>& l) { l[0].bytes[10] = 31; },
         "malformed buffers: frame header size differs from the picture parameters"},
        {"structure", [](std::vector<TestEngine::Load>& l) { l[0].bytes[17] = 0; },
         "malformed buffers: picture structure"},
        {"picture parameters short", [](std::vector<TestEngine::Load>& l) { l[0].bytes.resize(17); },
         "malformed buffers: picture parameters missing or short"},
        {"no start of image", [](std::vector<TestEngine::Load>& l) { l[1].bytes.erase(l[1].bytes.begin()); },
         "malformed buffers: bitstream does not start with a start-of-image marker"},
        {"cut in a header segment", [](std::vector<TestEngine::Load>& l) { l[1].bytes.resize(30); },
         "malformed buffers: segment past the end of the bitstream buffer"},
        {"cut in the frame header",
         [](std::vector<TestEngine::Load>& l) { l[1].bytes.resize(FrameHeaderAt(l[1].bytes) + 2); },
         "malformed buffers: segment past the end of the bitstream buffer"},
        {"cut in the coded data", [](std::vector<TestEngine::Load>& l) { l[1].bytes.resize(l[1].bytes.size() - 200); },
         "malformed buffers: image without an end-of-image marker"},
        {"cut, with an end marker's bytes in a table after the frame header",
         [](std::vector<TestEngine::Load>& l) {
             std::vector<uint8_t>& b = l[1].bytes;
             const size_t tables = MarkerAt(b, 0xC4) - 1;
             const size_t frame = FrameHeaderAt(b) - 1;
             std::rotate(b.begin() + tables, b.begin() + frame,
                         b.begin() + frame + 2 + (b[frame + 2] << 8 | b[frame + 3]));
             const size_t moved = MarkerAt(b, 0xC4);
             b[moved + 20] = 0xFF;
             b[moved + 21] = 0xD9;
             b.resize(b.size() - 200);
         },
         "malformed buffers: image without an end-of-image marker"},
        {"scan before the frame header",
         [](std::vector<TestEngine::Load>& l) { l[1].bytes[FrameHeaderAt(l[1].bytes)] = 0xDA; },
         "malformed buffers: no frame header before the scan"},
    };
    ExpectRefusals(DXVA_ModeMJPEG_VLD_ZTX, MjpegLoads(image, 64, 48), cases);
}

// Every cut of an image is refused as malformed, the frame header walk reading nothing past the
// bitstream buffer (only the whole image holds its end marker).
TEST(StandinMjpegStatus, EveryCutOfAnImageIsRefused) {
    const std::vector<uint8_t> image = FirstMjpegImage();
    ASSERT_FALSE(image.empty());
    StandinDecoder standin(DXVA_ModeMJPEG_VLD_ZTX);
    standin.Open(64, 48);
    for (size_t length = 1; length < image.size(); ++length) {
        const DxvaStandinFrame frame =
            standin.Submit(MjpegLoads(std::vector<uint8_t>(image.begin(), image.begin() + length), 64, 48));
        ASSERT_FALSE(frame.Decoded) << length;
        ASSERT_EQ(0u, frame.DecodeStatus.rfind("malformed buffers: ", 0)) << length << " " << frame.DecodeStatus;
    }
    EXPECT_TRUE(standin.Submit(MjpegLoads(image, 64, 48)).Decoded);
}

// The fields of a frame of exactly its own size, 64x50: each field of odd height (25 rows) fills
// its rows, and the bottom field's last chroma row, for which the frame has no room, is not
// written past the texture; in 4:2:0 and in 4:2:2. Rows of 4096 bytes make the texture's memory
// end where its last chroma row does.
TEST(StandinMjpegStatus, FieldsOfOddHeightStayInTheirFrame) {
    for (const char* format : {"yuvj420p", "yuvj422p"}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> field = vxr::test::EncodeWithFfmpeg(
            "testsrc=size=64x25", 1, std::string("-c:v mjpeg -pix_fmt ") + format, "oddfield.mjpeg", "mjpeg");
        ASSERT_FALSE(field.empty());
        StandinDecoder standin(DXVA_ModeMJPEG_VLD_ZTX);
        ASSERT_TRUE(D3D11StandinSetRowPitchAlignment(4096));
        standin.Open(64, 50);
        for (const int32_t frameType : {0x0A000000, 0x06000000}) {  // bottom, then top field
            std::vector<TestEngine::Load> loads = MjpegLoads(field, 64, 25);
            VXRBuildMJPEGPicParams(64, 25, frameType, loads[0].bytes.data());
            const DxvaStandinFrame frame = standin.Submit(loads);
            EXPECT_TRUE(frame.Decoded) << frame.DecodeStatus;
        }
    }
    D3D11StandinReset();
}

namespace {

// A run whose frames were all decoded (status null), or where one frame alone is a reference
// mismatch of entry 0 saying status.
void ExpectOneMismatch(const StreamRun& run, const char* status) {
    if (status == nullptr) {
        EXPECT_TRUE(run.statuses.empty()) << run.statuses.front();
        return;
    }
    ASSERT_EQ(1u, run.statuses.size());
    EXPECT_EQ(0u, run.statuses[0].find("reference mismatch: entry 0 (surface ")) << run.statuses[0];
    EXPECT_NE(std::string::npos, run.statuses[0].find(status)) << run.statuses[0];
}

}  // namespace

// Scripted wrong entries in one picture's reference list (the first listing entry 0 after a
// non-reference picture): each is a reference mismatch with its reason, the other pictures
// none; with the flag of a driver that manages references itself the list is not checked.
TEST(StandinH264References, AWrongEntryIsAMismatch) {
    using PicParams = DXVA_PicParams_H264;
    const struct {
        const char* what;
        void (*mutate)(PicParams& pp, const PicParams& nonReference);
        const char* status;  // null: no mismatch
    } cases[] = {
        {"frame_num", [](PicParams& pp, const PicParams&) { pp.FrameNumList[0] ^= 1; }, "lists frame_num"},
        {"top count", [](PicParams& pp, const PicParams&) { pp.FieldOrderCntList[0][0] += 2; }, "lists top count"},
        {"bottom count", [](PicParams& pp, const PicParams&) { pp.FieldOrderCntList[0][1] += 2; },
         "lists bottom count"},
        {"surface never decoded", [](PicParams& pp, const PicParams&) { pp.RefFrameList[0].Index7Bits = 100; },
         "holds no decoded picture"},
        {"the surface decoded into",
         [](PicParams& pp, const PicParams&) { pp.RefFrameList[0].Index7Bits = pp.CurrPic.Index7Bits; },
         "is the surface decoded into"},
        {"a non-reference picture",
         [](PicParams& pp, const PicParams& b) {
             pp.RefFrameList[0].Index7Bits = b.CurrPic.Index7Bits;
             pp.FrameNumList[0] = b.frame_num;
             pp.FieldOrderCntList[0][0] = b.CurrFieldOrderCnt[0];
             pp.FieldOrderCntList[0][1] = b.CurrFieldOrderCnt[1];
         },
         "holds a non-reference top field"},
        {"driver manages references",
         [](PicParams& pp, const PicParams&) {
             pp.Reserved8BitsB = 0x80;
             pp.FrameNumList[0] ^= 1;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool done = false;
        PicParams nonReference{};
        bool seenNonReference = false;
        const StreamRun run = RunH264(StreamCase{"aud_slices", 64, 48}, [&](std::vector<TestEngine::Load>& loads) {
            PicParams& pp = *reinterpret_cast<PicParams*>(loads[0].bytes.data());
            if (!pp.RefPicFlag) {
                nonReference = pp;
                seenNonReference = true;
            } else if (!done && seenNonReference && pp.RefFrameList[0].bPicEntry != 0xFF) {
                c.mutate(pp, nonReference);
                done = true;
            }
        });
        ASSERT_TRUE(done);
        ExpectOneMismatch(run, c.status);
    }
}

// After a picture with memory_management_control_operation 5 (P pictures; picture 4 carries it)
// the stand-in takes that picture as frame_num 0 with its counts less its own, and every earlier
// picture as no reference: the list the engine gives picture 5 passes, and the same list naming
// the picture as it was submitted, or naming the picture before it, is a mismatch.
TEST(StandinH264References, AfterOperation5TheListNamesThePictureAsItsMarkingLeftIt) {
    using PicParams = DXVA_PicParams_H264;
    const std::string folder = vxr::test::MakeTestStreams("h264_mmco5.sh");
    if (folder.empty()) GTEST_SKIP() << "scripts/teststreams/h264_mmco5.sh needs ffmpeg with libx264 and python3";
    const vxr::test::Bytes data = vxr::test::ReadFileBytes(folder + "/mmco5_p.264");
    vxr::test::RemoveTestStreams(folder);
    ASSERT_FALSE(data.empty());
    const struct {
        const char* what;
        void (*mutate)(PicParams& pp, const PicParams& reset, const PicParams& before);
        const char* status;  // null: no mismatch
    } cases[] = {
        {"the engine's list", [](PicParams&, const PicParams&, const PicParams&) {}, nullptr},
        {"frame_num as submitted",
         [](PicParams& pp, const PicParams& reset, const PicParams&) { pp.FrameNumList[0] = reset.frame_num; },
         "lists frame_num 4, the surface holds 0"},
        {"counts as submitted",
         [](PicParams& pp, const PicParams& reset, const PicParams&) {
             pp.FieldOrderCntList[0][0] = reset.CurrFieldOrderCnt[0];
             pp.FieldOrderCntList[0][1] = reset.CurrFieldOrderCnt[1];
         },
         "lists top count 8, the surface holds 0"},
        {"the picture before",
         [](PicParams& pp, const PicParams&, const PicParams& before) {
             pp.RefFrameList[0].Index7Bits = before.CurrPic.Index7Bits;
             pp.FrameNumList[0] = before.frame_num;
             pp.FieldOrderCntList[0][0] = before.CurrFieldOrderCnt[0];
             pp.FieldOrderCntList[0][1] = before.CurrFieldOrderCnt[1];
         },
         "holds a non-reference top field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PicParams> submitted;
        const StreamRun run =
            RunH264Data(data, StreamCase{"mmco5_p", 64, 48}, [&](std::vector<TestEngine::Load>& loads) {
                PicParams& pp = *reinterpret_cast<PicParams*>(loads[0].bytes.data());
                if (submitted.size() == 5) {
                    // The engine lists the operation's picture alone, as frame_num 0 counted from 0.
                    EXPECT_EQ(submitted[4].CurrPic.Index7Bits, pp.RefFrameList[0].Index7Bits);
                    EXPECT_EQ(0, pp.FrameNumList[0]);
                    EXPECT_EQ(0, pp.FieldOrderCntList[0][0]);
                    EXPECT_EQ(0xFF, pp.RefFrameList[1].bPicEntry);
                    c.mutate(pp, submitted[4], submitted[3]);
                }
                submitted.push_back(pp);
            });
        ASSERT_EQ(12u, submitted.size());
        EXPECT_EQ(4, submitted[4].frame_num);
        ExpectOneMismatch(run, c.status);
    }
}

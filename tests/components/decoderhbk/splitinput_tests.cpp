// The whole decoder fed one H.264 Annex B stream cut into inputs of every kind a caller may
// choose: fixed byte counts that split NAL units and start codes, one NAL unit per input, one
// access unit per input. Every split decodes to the pictures ffmpeg's framemd5 lists for the
// stream. A parser that loses its place shows as wrong hashes; a decoder that stops making
// progress as an input still refused after a few rounds of taking outputs.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d11_standin_test.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/testcontext.h"
#include "support/annexbpieces.h"
#include "support/ffmpeg_framemd5.h"
#include "support/testfiles.h"
#include "texturemd5.h"
#include "vxr/factory.h"
#include "vxr/os.h"

using namespace vxr;

namespace {

typedef std::vector<uint8_t> Bytes;
using vxr::test::AnnexBCut;

struct SplitCase {
    const char* name;
    AnnexBCut cut;
    size_t size;  // bytes per input for AnnexBCut::Bytes
};

const SplitCase kSplits[] = {
    {"Bytes4096", AnnexBCut::Bytes, 4096}, {"Bytes997", AnnexBCut::Bytes, 997},
    {"Bytes61", AnnexBCut::Bytes, 61},     {"Bytes2", AnnexBCut::Bytes, 2},
    {"NalUnits", AnnexBCut::NalUnits, 0},  {"AccessUnits", AnnexBCut::AccessUnits, 0},
};

// Streams with several slices per picture, fields, frame-field adaptivity and a large picture.
const char* const kStreams[] = {"aud_slices", "crop1080", "mbaff", "hrd_pic_struct", "bpyramid", "open_gop"};

class SplitInput : public ::testing::TestWithParam<std::tuple<const char*, SplitCase>> {
protected:
    void SetUp() override {
        D3D11StandinReset();
        module = vxr_load_library(L"vxr-component-hbk-linux.so");
        ASSERT_NE(module, nullptr);
        auto create =
            reinterpret_cast<VXRCreateComponentIntFunc>(vxr_get_proc_address(module, "VXRCreateComponentInt"));
        ASSERT_NE(create, nullptr);
        ASSERT_EQ(VXR_OK, context->InitDX11(nullptr, VXR_DX11_0));
        VXRComponent* raw = nullptr;
        ASSERT_EQ(VXR_OK, create(context.GetPtr(), VXR_CODEC_H264, &raw));
        decoder.Attach(raw);
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"EngineType", static_cast<int64_t>(2)));
        ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
    }
    void TearDown() override {
        decoder.Reset();
        context.Reset();
        D3D11StandinReset();
    }

    // Hashes every output now ready.
    void Collect() {
        for (;;) {
            VXRData* raw = nullptr;
            const VXR_RESULT r = decoder->QueryOutput(&raw);
            if (raw == nullptr) return;
            VXRInterfacePtr_T<VXRData> out;
            out.Attach(raw);
            VXRInterfacePtr_TAdapted<VXRSurface> surface(raw);
            ASSERT_NE(surface.GetPtr(), nullptr);
            VXRPlane* luma = surface->GetPlaneAt(0);
            ASSERT_NE(luma, nullptr);
            hashes.push_back(vxr::test::TextureMd5(static_cast<ID3D11Texture2D*>(luma->GetNative()),
                                                   static_cast<UINT>(luma->GetWidth()),
                                                   static_cast<UINT>(luma->GetHeight())));
            if (r != VXR_OK && r != VXR_REPEAT) return;
        }
    }

    VXRInterfacePtr_T<vxr::test::TestContext> context = vxr::test::TestContext::Create();
    VXR_MODULE module = nullptr;
    VXRInterfacePtr_T<VXRComponent> decoder;
    std::vector<std::string> hashes;
};

TEST_P(SplitInput, EverySplitDecodesToTheStreamsPictures) {
    const std::string name = std::get<0>(GetParam());
    const SplitCase& split = std::get<1>(GetParam());
    std::ifstream reference(vxr::test::TestDataPath("h264/" + name + ".framemd5"));
    const std::vector<std::string> expected = vxr::test::FrameMd5Hashes(reference);
    ASSERT_FALSE(expected.empty());
    const Bytes data = vxr::test::ReadFileBytes(vxr::test::TestDataPath("h264/" + name + ".264"));
    ASSERT_FALSE(data.empty());

    const std::vector<Bytes> pieces = vxr::test::AnnexBPieces(data, split.cut, split.size);
    for (size_t k = 0; k < pieces.size(); ++k) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(pieces[k]);
        VXR_RESULT r = decoder->SubmitInput(in.GetPtr());
        // A full pool takes the same input again once outputs are gone; the pool frees an entry
        // per output, so a few rounds are enough.
        for (int rounds = 0; r == VXR_DECODER_NO_FREE_SURFACES && rounds < 4; ++rounds) {
            Collect();
            r = decoder->SubmitInput(in.GetPtr());
        }
        ASSERT_EQ(VXR_OK, r) << "input " << k << " of " << pieces.size();
        Collect();
    }
    ASSERT_EQ(VXR_OK, decoder->Drain());
    Collect();
    EXPECT_EQ(expected, hashes);
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
        EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
    }
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, SplitInput,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::ValuesIn(kSplits)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, SplitCase>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

// The Direct3D 11 decode engine on the core's context over the Direct3D 11 stand-in: decoder
// creation and its fallbacks, one picture per codec through the frame log, the busy and
// refused paths, outputs with and without a copy, the output-data callback, the release race
// with Terminate, and what an engine that is not set up refuses.
#include <d3d11_standin_test.h>
#include <dxva.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testcontext.h"
#include "support/tracecapture.h"
#include "decodeprofiles.h"
#include "directx11/decodeenginedx11.h"
#include "dx11outputcallback.h"
#include "enginetestsupport.h"
#include "mjpeg/mjpegparseddata.h"
#include "mpeg4/mpeg4parseddata.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Trace scope of the engine; tests count the errors logged under it with trace.Errors(kScope).
constexpr wchar_t kScope[] = L"VXRDecodeEngineImplDX11";

using Engine = ProbedEngine<VXRDecodeEngineImplDX11>;

using Callback = DX11OutputCallback;

class DX11EngineTest : public EngineFixture<vxr::test::TestContext, Engine> {
protected:
    void SetUp() override {
        D3D11StandinReset();
        D3D11StandinSetDecoding(FALSE);  // the buffers here are not coded pictures; outputs are stamped
        m_context = vxr::test::TestContext::Create();
        ASSERT_EQ(VXR_OK, m_context->InitDX11(nullptr, VXR_DX11_0));
        m_engine = new Engine(m_context);
    }
    void TearDown() override {
        m_engine.Reset();
        m_context.Reset();
        EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL));
        D3D11StandinReset();
    }
    ID3D11Device* Device() { return static_cast<ID3D11Device*>(m_context->GetDX11(VXR_DX11_0)); }
    // The last decoder creation the driver saw.
    static D3D11_STANDIN_JOURNAL_ENTRY LastCreate() {
        // With no creation in the journal a zeroed entry is returned, so comparisons fail cleanly
        // instead of indexing an empty vector.
        const auto creates = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER);
        return creates.empty() ? D3D11_STANDIN_JOURNAL_ENTRY{} : creates.back();
    }
    // Kept here so that tests can take its address.
    const D3D11_STANDIN_JOURNAL_ENTRY& Created() {
        // Each call overwrites the stored entry with the latest creation, so a reference taken
        // from an earlier call sees the new value.
        m_created = LastCreate();
        return m_created;
    }
    // Lists the profile with zero limits and no output formats or configurations; the fallback
    // tests use this to make decoder creation under that profile fail.
    static void Unlist(REFGUID profile) { D3D11StandinSetDecoderProfile(profile, 0, 0, nullptr, 0, nullptr, 0); }

    D3D11_STANDIN_JOURNAL_ENTRY m_created{};
};

// ---- decoder creation ------------------------------------------------------------------------

TEST_F(DX11EngineTest, DecoderProfileRecordAndNamePerCodec) {
    // mpeg4Type and mvcType matter only for codecs 2 and 6: MPEG-4 type 0 picks the maker's
    // profile and 1 the published one; multiview type 0 creates under the stereo profile and 1
    // under the maker's multiview profile.
    struct Case {
        int32_t codec, mpeg4Type, mvcType;
        GUID profile;
        VXR_DECODER_RECORD record;
        const wchar_t* name;
    };
    // The profile names are matched character for character as the engine logs them.
    const Case cases[] = {
        {1, 1, 0, DXVA2_ModeMPEG2_VLD, VXR_RECORD_MPEG2_VLD, L"HBK MPEG2 Vld Unencrypted Config Profile"},
        {2, 0, 0, DXVA_ModeMPEG4pt2_VLD_ZTX, VXR_RECORD_MPEG4, L"HBK MPEG4 AspVld Unencrypted Config Profile"},
        {2, 1, 0, DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC, VXR_RECORD_MPEG4,
         L"HBK MPEG4 AspVld Unencrypted Config Profile"},
        {4, 1, 0, DXVA2_ModeVC1_D, VXR_RECORD_VC1, L"HBK VC1 Unencrypted Config Profile"},
        {5, 1, 0, DXVA2_ModeH264_E, VXR_RECORD_H264, L"HBK H264 Unencrypted Config Profile"},
        {6, 1, 0, DXVA_ModeH264_VLD_Stereo_NoFGT, VXR_RECORD_STEREO_MVC, L"HBK H264 MVC Unencrypted Config Profile"},
        {6, 1, 1, DXVA_ModeH264_MVC_ZTX, VXR_RECORD_MVC, L"HBK H264 MVC UnencryptedConfigProfile"},
        {7, 1, 0, DXVA_ModeMJPEG_VLD_ZTX, VXR_RECORD_MJPEG, L"MJPEG Unencrypted Config Profile"},
        {1003, 1, 0, DXVA2_ModeMPEG2_IDCT, VXR_RECORD_MPEG2_IDCT, L"HBK MPEG2 Idct Unencrypted Config Profile"},
        {1004, 1, 0, DXVA2_ModeWMV9_C, VXR_RECORD_WMV9_IDCT, L"HBK WMV9 Idct Unencrypted Config Profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << " mpeg4 " << c.mpeg4Type << " mvc " << c.mvcType);
        vxr::test::TraceCapture trace;
        // A fresh engine per case, so the last journal entry is this case's creation and no set-up
        // state passes from one codec to the next.
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        e->SetMPEG4Type(c.mpeg4Type);
        e->SetMVCType(c.mvcType);
        ASSERT_EQ(VXR_OK, e->InitDecoder(c.codec, 64, 40, 0, 0, 2));
        const D3D11_STANDIN_JOURNAL_ENTRY create = LastCreate();
        EXPECT_EQ(S_OK, create.Result);
        EXPECT_TRUE(create.DecoderDesc.Guid == c.profile);
        EXPECT_EQ(64u, create.DecoderDesc.SampleWidth);
        EXPECT_EQ(64u, create.DecoderDesc.SampleHeight);  // 40 rows rounded up to 32
        EXPECT_EQ(DXGI_FORMAT_NV12, create.DecoderDesc.OutputFormat);
        EXPECT_EQ(0, std::memcmp(&create.DecoderConfig, &VXRDX11ConfigRecord(c.record), 100));
        EXPECT_EQ(
            1u,
            trace.Count((std::wstring(L"OK! Video HW VIDEO DECODER DX11.1 (64x40) for input stream; profile:") + c.name)
                            .c_str()));
        // Each codec gets its profile at the first attempt, so no multiview fallback is flagged.
        EXPECT_FALSE(e->IsMVCFallback());
    }
}

// With three configurations listed, the engine asks the driver for each of them and creates the
// decoder with the last: ConfigDecoderSpecific 10, 11 and 12 are offered and 12 is used.
TEST_F(DX11EngineTest, ConfigurationIsTheDriversLastOrTheRecord) {
    D3D11_VIDEO_DECODER_CONFIG configs[3];
    for (UINT i = 0; i < 3; ++i) {
        std::memcpy(&configs[i], &VXRDX11ConfigRecord(VXR_RECORD_H264), sizeof(configs[i]));
        configs[i].ConfigDecoderSpecific = static_cast<UINT16>(10 + i);
    }
    const DXGI_FORMAT nv12 = DXGI_FORMAT_NV12;
    D3D11StandinSetDecoderProfile(DXVA2_ModeH264_E, 4096, 4096, &nv12, 1, configs, 3);
    ASSERT_EQ(VXR_OK, Init(5));
    EXPECT_EQ(0, std::memcmp(&Created().DecoderConfig, &configs[2], 100));
    EXPECT_EQ(3u, D3D11StandinJournal(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG).size());

    // None listed: the record goes to the driver, which refuses it.
    D3D11StandinSetDecoderProfile(DXVA2_ModeH264_E, 4096, 4096, &nv12, 1, nullptr, 0);
    vxr::test::TraceCapture trace;
    VXRInterfacePtr_T<Engine> e(new Engine(m_context));
    // Set-up fails with VXR_FAIL and logs both the driver's refusal of the creation and the
    // failure of the decoder creation as a whole.
    EXPECT_EQ(VXR_FAIL, e->InitDecoder(5, 64, 40, 0, 0, 2));
    EXPECT_EQ(0, std::memcmp(&Created().DecoderConfig, &VXRDX11ConfigRecord(VXR_RECORD_H264), 100));
    EXPECT_EQ(1u, trace.Count(L"CreateVideoDecoder failed; profile:HBK H264 Unencrypted Config Profile"));
    EXPECT_EQ(1u, trace.Count(L"CreateDecoder() Failed"));
}

// For each multiview type: the profiles tried in order, the result, whether the engine ends on the
// plain H.264 profile, and the message logged. Type 0 with the maker's profile unlisted tries
// stereo, the maker's, then plain H.264; type 2 tries only stereo and fails.
TEST_F(DX11EngineTest, MultiviewFallbacks) {
    struct Case {
        int32_t mvcType;
        bool makerListed;
        std::vector<GUID> tried;
        VXR_RESULT result;
        bool fallback;
        const wchar_t* message;
    };
    const Case cases[] = {
        {0,
         false,
         {DXVA_ModeH264_VLD_Stereo_NoFGT, DXVA_ModeH264_MVC_ZTX, DXVA2_ModeH264_E},
         VXR_OK,
         true,
         L"profile:HBK H264 Unencrypted Config Profile - fallback for MVCVXRD"},
        {0,
         true,
         {DXVA_ModeH264_VLD_Stereo_NoFGT, DXVA_ModeH264_MVC_ZTX},
         VXR_OK,
         false,
         L"profile:HBK H264 MVC UnencryptedConfigProfile"},
        {1, false, {DXVA_ModeH264_MVC_ZTX, DXVA2_ModeH264_E}, VXR_OK, true, L" - fallback for MVCVXRD"},
        {2, false, {DXVA_ModeH264_VLD_Stereo_NoFGT}, VXR_FAIL, false, L"CreateVideoDecoder MMS MVC failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MVCType " << c.mvcType << " maker listed " << c.makerListed);
        // Resetting per case keeps each journal to its own creations and undoes the unlisting of
        // the previous case.
        D3D11StandinReset();
        Unlist(DXVA_ModeH264_VLD_Stereo_NoFGT);
        if (!c.makerListed) Unlist(DXVA_ModeH264_MVC_ZTX);
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        e->SetMVCType(c.mvcType);
        EXPECT_EQ(c.result, e->InitDecoder(6, 64, 40, 0, 0, 2));
        const auto creates = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER);
        ASSERT_EQ(c.tried.size(), creates.size());
        for (size_t i = 0; i < creates.size(); ++i) EXPECT_TRUE(creates[i].DecoderDesc.Guid == c.tried[i]) << i;
        EXPECT_EQ(c.fallback, e->IsMVCFallback());
        EXPECT_EQ(1u, trace.Count(c.message));
        e->Terminate();
    }
}

// A driver out of memory is answered as such: no other profile is tried in its place.
TEST_F(DX11EngineTest, OutOfMemoryTriesNoFallbackProfile) {
    const struct {
        int32_t codec;
        int32_t mvcType;
        int32_t mpeg4Type;
    } cases[] = {{6, 0, 1}, {6, 1, 1}, {2, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << " MVCType " << c.mvcType);
        D3D11StandinReset();
        // Only the first creation fails, with E_OUTOFMEMORY. One journal entry proves no other
        // profile was tried, and the MPEG-4 type stays as set instead of being lowered as in a
        // fallback.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER, 0, 1, E_OUTOFMEMORY);
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        e->SetMVCType(c.mvcType);
        e->SetMPEG4Type(c.mpeg4Type);
        EXPECT_EQ(VXR_OUT_OF_MEMORY, e->InitDecoder(c.codec, 64, 40, 0, 0, 2));
        EXPECT_EQ(1u, D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER).size());
        EXPECT_FALSE(e->IsMVCFallback());
        EXPECT_EQ(c.mpeg4Type, e->GetMPEG4Type());
        e->Terminate();
    }
}

// With the published MPEG-4 profile unlisted, set-up falls back to the maker's profile and lowers
// the MPEG-4 type to 0 for good. A later ReinitDecoder therefore goes straight to the maker's
// profile: three creations in all, not four.
TEST_F(DX11EngineTest, PublishedMPEG4ProfileFallsBackForGood) {
    Unlist(DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC);
    m_engine->SetMPEG4Type(1);
    ASSERT_EQ(VXR_OK, Init(2));
    EXPECT_TRUE(LastCreate().DecoderDesc.Guid == DXVA_ModeMPEG4pt2_VLD_ZTX);
    EXPECT_EQ(0, m_engine->GetMPEG4Type());
    ASSERT_EQ(VXR_OK, m_engine->ReinitDecoder(48, 32));
    const auto creates = D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER);
    ASSERT_EQ(3u, creates.size());  // published, maker's, and the maker's again
    EXPECT_TRUE(creates[2].DecoderDesc.Guid == DXVA_ModeMPEG4pt2_VLD_ZTX);
    EXPECT_EQ(S_OK, creates[2].Result);
    // Reinit at 48x32 creates with height 32, already a multiple of 32.
    EXPECT_EQ(32u, creates[2].DecoderDesc.SampleHeight);
}

TEST_F(DX11EngineTest, CodecsWithoutAProfileAreRefused) {
    // Codecs 0, 3 and 1002 have no profile: FindDecoder fails before any creation reaches the
    // driver.
    for (int32_t codec : {0, 3, 1002}) {
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        EXPECT_EQ(VXR_FAIL, e->InitDecoder(codec, 64, 40, 0, 0, 2)) << codec;
        EXPECT_EQ(1u, trace.Count(L"FindDecoder() failed")) << codec;
        EXPECT_TRUE(D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER).empty());
    }
}

TEST_F(DX11EngineTest, SetUpFailures) {
    // No Direct3D 11 device.
    {
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<vxr::test::TestContext> bare = vxr::test::TestContext::Create();
        VXRInterfacePtr_T<Engine> e(new Engine(bare));
        // A context with no Direct3D 11 device answers VXR_NOT_INITIALIZED, not VXR_FAIL.
        EXPECT_EQ(VXR_NOT_INITIALIZED, e->InitDecoder(5, 64, 40, 0, 0, 2));
        EXPECT_EQ(1u, trace.Count(L"VXRDecodeEngineImplDX11::InitDecoder() - GetDX11 Failed"));
    }
    // No video device.
    {
        vxr::test::TraceCapture trace;
        // Hiding the interface makes the engine's query for the video device fail; it is shown
        // again at the end so later blocks have it.
        D3D11StandinHideInterface(IID_ID3D11VideoDevice, TRUE);
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        EXPECT_EQ(VXR_FAIL, e->InitDecoder(5, 64, 40, 0, 0, 2));
        EXPECT_EQ(1u, trace.Count(L"InitDecoder() cannot query for ID3D11VideoDevice"));
        D3D11StandinHideInterface(IID_ID3D11VideoDevice, FALSE);
    }
    // A pool size or height the DirectX layer refuses: nothing is set up.
    {
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        // A pool size of -1 and a height of INT32_MAX are refused before any decoder is created,
        // and the engine stays not set up, so BeginDecodeFrame is refused.
        EXPECT_EQ(VXR_INVALID_ARG, e->InitDecoder(5, 64, 40, 0, 0, -1));
        EXPECT_EQ(VXR_INVALID_RESOLUTION, e->InitDecoder(5, 64, INT32_MAX, 0, 0, 2));
        EXPECT_TRUE(D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER).empty());
        EXPECT_EQ(VXR_NOT_INITIALIZED, e->BeginDecodeFrame(0));
    }
    // A pool texture refused.
    {
        vxr::test::TraceCapture trace;
        // The second texture creation fails, so a pool of three is abandoned partway; TearDown's
        // live-object check then requires the texture made before it to be freed too.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 1, 1, E_OUTOFMEMORY);
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        EXPECT_EQ(VXR_OUT_OF_MEMORY, e->InitDecoder(5, 64, 40, 0, 0, 3));
        EXPECT_EQ(1u, trace.Count(L"InitDecoder() CreateTexture2D() failed"));
    }
}

// ---- one picture ---------------------------------------------------------------------------

TEST_F(DX11EngineTest, OnePicturePerCodecReachesTheDriverInOrder) {
    typedef std::vector<std::pair<uint32_t, uint32_t>> Buffers;
    struct Case {
        int32_t codec;
        std::vector<uint32_t> lengths;
        Buffers expected;
    };
    // With buffer mode 1 the input carries the buffer lengths, and the driver sees them as (type,
    // length) pairs in input order: MPEG-2 and H.264 use types 0, 4, 5 and 6, while VC-1 has no
    // type 4 buffer.
    const Case cases[] = {
        {1, {44, 516, 22, 100}, {{0, 44}, {4, 516}, {5, 22}, {6, 100}}},
        {4, {44, 30, 90}, {{0, 44}, {5, 30}, {6, 90}}},
        {5, {1040, 224, 20, 64}, {{0, 1040}, {4, 224}, {5, 20}, {6, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec);
        // Clearing the frame log leaves this case's picture as the only frame.
        D3D11StandinClearFrames();
        VXRInterfacePtr_T<Engine> e(new Engine(m_context));
        e->SetBufferMode(1);
        ASSERT_EQ(VXR_OK, e->InitDecoder(c.codec, 64, 40, 0, 0, 2));
        std::vector<uint8_t> input = ModeOneInput(c.lengths);
        ASSERT_EQ(VXR_OK, DecodePicture(e, c.codec, input.data(), input.size()));
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(std::vector<HRESULT>{S_OK}, frames[0].BeginResults);
        EXPECT_EQ(c.expected, SubmittedBuffers(frames[0]));
        EXPECT_TRUE(frames[0].Ended);
        EXPECT_TRUE(frames[0].Stamped);
        // One begin that succeeds, one batch of buffers, an end and a stamped output make exactly
        // one counted decode.
        EXPECT_EQ(1, e->DecodeCount());
    }
}

TEST_F(DX11EngineTest, MJPEGFieldsUploadTheirOwnImages) {
    ASSERT_EQ(VXR_OK, Init(7, 2));
    std::vector<uint8_t> input(300);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
    // Two fields of one input: bytes 10..109 and 150..269.
    const MJPEGParsedData fields[2] = {{input.data(), 10, 100, 64, 20, 1, {0xC0, 8, MJPEG_SAMPLING_420}, 0x0A000000},
                                       {input.data(), 150, 120, 64, 20, 1, {0xC0, 8, MJPEG_SAMPLING_420}, 0x06000000}};
    // Field 0 is expected with picture structure 2 in byte 17 and field 1 with 1; byte 18 is 1
    // only for the first field.
    const uint8_t structures[2] = {2, 1};
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        D3D11StandinClearFrames();
        MJPEGParsedData record = fields[f];
        ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 7, &record, sizeof(record)));
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        ASSERT_EQ(1u, frames.size());
        ASSERT_EQ(1u, frames[0].Submissions.size());
        const std::vector<DxvaStandinBuffer>& buffers = frames[0].Submissions[0].Buffers;
        ASSERT_EQ(2u, buffers.size());
        const std::vector<uint8_t>& params = buffers[0].Bytes;
        ASSERT_EQ(44u, params.size());
        // Width and height are stored minus one, low byte first: 64 gives 63 and 20 gives 19.
        EXPECT_EQ(63, params[8] | params[9] << 8);
        EXPECT_EQ(19, params[10] | params[11] << 8);
        EXPECT_EQ(structures[f], params[17]);
        EXPECT_EQ(f == 0 ? 1 : 0, params[18]);
        EXPECT_EQ(6u, buffers[1].BufferType);
        // The bitstream buffer (type 6) carries only the field's own bytes, taken at its offset
        // and length from the shared input.
        const std::vector<uint8_t> image(input.begin() + record.Offset, input.begin() + record.Offset + record.Length);
        EXPECT_EQ(image, buffers[1].Bytes);
    }
}

TEST_F(DX11EngineTest, PublishedMPEG4Buffers) {
    m_engine->SetMPEG4Type(1);
    ASSERT_EQ(VXR_OK, Init(2, 2));
    std::unique_ptr<MPEG4ParsedData> r(new MPEG4ParsedData());
    r->VolHeader.quant_type = 1;
    r->VolHeader.video_object_layer_width = 64;
    r->VolHeader.video_object_layer_height = 40;
    for (int i = 0; i < 64; ++i) r->VolHeader.intra_quant_mat[i] = static_cast<uint8_t>(i + 1);
    r->VopHeader.vop_coding_type = 1;
    r->VopHeader.vop_fcode_forward = 2;
    r->ProfileIndication = 0xF;
    r->LevelIndication = 5;
    r->Bitstream[0] = 0xAB;
    r->BitstreamSize = 33;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 2, r.get(), sizeof(*r)));
    const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    // Picture parameters 62 bytes, matrices 516, slice information 22, and the bitstream exactly
    // BitstreamSize, 33 bytes.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 62}, {4, 516}, {5, 22}, {6, 33}};
    ASSERT_EQ(expected, SubmittedBuffers(frames[0]));
    const std::vector<DxvaStandinBuffer>& b = frames[0].Submissions[0].Buffers;
    DXVA_PicParams_MPEG4_PART2 pp;
    std::memcpy(&pp, b[0].Bytes.data(), sizeof(pp));
    EXPECT_EQ(1, static_cast<int64_t>(pp.vop_coding_type));
    // Profile 0xF and level 5 are packed into one byte as 0xF5.
    EXPECT_EQ(0xF5, static_cast<int64_t>(pp.profile_and_level_indication));
    EXPECT_EQ(64, static_cast<int64_t>(pp.vop_width));
    EXPECT_EQ(1, static_cast<int64_t>(pp.quant_type));
    EXPECT_EQ(2, static_cast<int64_t>(pp.vop_fcode_forward));
    DXVA_QmatrixData qm;
    std::memcpy(&qm, b[1].Bytes.data(), sizeof(qm));
    EXPECT_EQ(1, static_cast<int64_t>(qm.bNewQmatrix[0]));
    EXPECT_EQ(0, static_cast<int64_t>(qm.bNewQmatrix[2]));
    // Intra matrix entry 63 holds 64 because each entry was set to its index plus one; matrix 2 is
    // not flagged new.
    EXPECT_EQ(64, static_cast<int64_t>(qm.Qmatrix[0][63]));
    EXPECT_EQ(0, static_cast<int64_t>(qm.Qmatrix[1][0]));  // the record's non-intra matrix is all zero
    DXVA_SliceInfo slice;
    std::memcpy(&slice, b[2].Bytes.data(), sizeof(slice));
    // Slice bits are the bitstream size in bits: 33 * 8 = 264.
    EXPECT_EQ(33u * 8, static_cast<int64_t>(slice.dwSliceBitsInBuffer));
    EXPECT_EQ(0xAB, b[3].Bytes[0]);
}

// Buffer mode 1 under the stereo profile: picture parameters 2,411 bytes, matrices 224, then
// slice control, bitstream and the view block.
TEST_F(DX11EngineTest, StereoInputsAreCheckedAndBuiltInTheEnginesCopy) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(6, 2));
    std::vector<uint8_t> input = ModeOneInput({2411, 224, 20, 64, 140});
    // The view block is the fifth buffer: it starts after the input's leading 516 bytes and the
    // four lengths before it.
    uint8_t* view = input.data() + 516 + 2411 + 224 + 20 + 64;
    std::memset(view, 0, 140);
    view[0] = 2;      // two views
    view[8 + 2] = 1;  // view id 1
    view[8 + 4] = 1;  // one anchor reference in list 0
    view[8 + 6] = 0;  // to view 0
    const std::vector<uint8_t> original = input;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 6, input.data(), input.size()));
    EXPECT_EQ(original, input);  // the application's input is not written
    const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
    ASSERT_EQ(1u, frames.size());
    // The view block is consumed by the engine and not submitted; the picture parameters keep the
    // stereo length of 2,411 bytes.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 2411}, {4, 224}, {5, 20}, {6, 64}};
    ASSERT_EQ(expected, SubmittedBuffers(frames[0]));
    DXVA_PicParams_H264_MVC pp;
    std::memcpy(&pp, frames[0].Submissions[0].Buffers[0].Bytes.data(), sizeof(pp));
    EXPECT_EQ(1, static_cast<int64_t>(pp.num_views_minus1));
    EXPECT_EQ(1, static_cast<int64_t>(pp.view_id[1]));
    EXPECT_EQ(1, static_cast<int64_t>(pp.num_anchor_refs_l0[1]));
    EXPECT_EQ(0, std::memcmp(&pp, original.data() + 516, 230));  // the shared fields are the input's

    // Other lengths are refused before anything is read.
    vxr::test::TraceCapture trace;
    // Each list has one wrong length: picture parameters 1040, matrices 200, or a view block of
    // 100.
    for (const std::vector<uint32_t>& lengths : std::vector<std::vector<uint32_t>>{
             {1040, 224, 20, 64, 140}, {2411, 200, 20, 64, 140}, {2411, 224, 20, 64, 100}}) {
        std::vector<uint8_t> bad = ModeOneInput(lengths);
        EXPECT_EQ(VXR_INVALID_ARG, m_engine->PrepareParsedData(6, bad.data(), bad.size(), 0));
    }
    std::vector<uint8_t> shortInput = ModeOneInput({2411, 224, 20, 64, 140});
    // An input one byte shorter than its declared lengths is refused too; the four refusals are
    // logged as four errors.
    EXPECT_EQ(VXR_INVALID_ARG, m_engine->PrepareParsedData(6, shortInput.data(), shortInput.size() - 1, 0));
    EXPECT_EQ(4u, trace.Errors(kScope));

    // A view id beyond the view count.
    view[8 + 2] = 3;
    // View id 3 with only two views is caught while the picture is built and fails the decode.
    EXPECT_EQ(VXR_FAIL, DecodePicture(m_engine, 6, input.data(), input.size()));
    EXPECT_EQ(1u, trace.Count(L"Wrong View ID (3) in MVC stream"));
}

TEST_F(DX11EngineTest, BusyBeginIsRepeatedWithinABound) {
    ASSERT_EQ(VXR_OK, Init(1, 2));
    std::vector<uint8_t> input = MPEG2Input();
    m_engine->SetBufferMode(1);
    {
        vxr::test::TraceCapture trace;
        // The first four begins answer E_PENDING; the engine keeps calling, the fifth succeeds,
        // and the picture still decodes.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME, 0, 4, E_PENDING);
        ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
        EXPECT_EQ(1u, trace.Count(L"DecoderBeginFrame() returned E_PENDING; called it 4 times"));
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ((std::vector<HRESULT>{E_PENDING, E_PENDING, E_PENDING, E_PENDING, S_OK}), frames[0].BeginResults);
    }
    {
        // A decoder that stays busy: the begin is refused after the bound.
        vxr::test::TraceCapture trace;
        // A count of 0 keeps every begin pending; the engine stops after kBeginFramePendingRetries
        // calls and fails the decode.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME, 0, 0, E_PENDING);
        ASSERT_EQ(VXR_OK, m_engine->Flush());
        EXPECT_EQ(VXR_FAIL, DecodePicture(m_engine, 1, input.data(), input.size()));
        EXPECT_EQ(1u, trace.Count((L"called it " + std::to_wstring(VXRDecodeEngineImplDX11::kBeginFramePendingRetries) +
                                   L" times")
                                      .c_str()));
        EXPECT_EQ(1u, trace.Count(L"BeginDecodeFrame() DecoderBeginFrame() failed"));
        // Restoring success keeps later pictures and teardown from staying pending.
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME, 0, 0, S_OK);
    }
}

TEST_F(DX11EngineTest, OnlyAnExactSuccessAtTheEndCountsAPicture) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 3));
    std::vector<uint8_t> input = MPEG2Input();
    // S_FALSE from the end is not an exact S_OK: the decode returns VXR_OK but counts no picture,
    // and its output view is not kept alive.
    D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_END_FRAME, 0, 1, S_FALSE);
    EXPECT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(0, m_engine->DecodeCount());
    EXPECT_EQ(0u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW));
    EXPECT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(1, m_engine->DecodeCount());
    vxr::test::TraceCapture trace;
    // A real failure at the end fails the decode and is logged.
    D3D11StandinInjectFailure(D3D11_STANDIN_CALL_DECODER_END_FRAME, 0, 1, E_FAIL);
    EXPECT_EQ(VXR_FAIL, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(1u, trace.Count(L"EndDecodeFrame() DecoderEndFrame() failed"));
}

TEST_F(DX11EngineTest, ABufferLargerThanTheDriversIsRefusedAfterItsRelease) {
    // The driver's bitstream buffer holds 64 bytes while the input asks for 65.
    D3D11StandinSetDecoderBufferSize(DXVA2_BitStreamDateBufferType, 64);
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 2));
    std::vector<uint8_t> input = MPEG2Input(65);
    vxr::test::TraceCapture trace;
    D3D11StandinClearJournal();
    EXPECT_EQ(VXR_FAIL, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(1u, trace.Count(L"Assertion failed:LoadCompressedBufferFromMemory() GetDecoderBuffer() failed"));
    const auto gets = D3D11StandinJournal(D3D11_STANDIN_CALL_GET_DECODER_BUFFER);
    const auto releases = D3D11StandinJournal(D3D11_STANDIN_CALL_RELEASE_DECODER_BUFFER);
    // Four buffers were got and all four released, the last being the bitstream buffer (type 6),
    // before the refusal is reported.
    ASSERT_EQ(4u, gets.size());
    ASSERT_EQ(4u, releases.size());
    EXPECT_EQ(6u, releases.back().BufferType);
    EXPECT_EQ(S_OK, releases.back().Result);
}

// ---- outputs --------------------------------------------------------------------------------

TEST_F(DX11EngineTest, HandedOutSurfaceFreesItsEntryWhenReleased) {
    m_engine->SetBufferMode(1);
    // A pool of one entry at 48x30, so handing out its surface leaves no free entry.
    ASSERT_EQ(VXR_OK, Init(1, 1, 48, 30));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    VXRInterfacePtr_T<VXRData> output;
    ASSERT_EQ(VXR_OK, m_engine->GetSurfaceToRender(index, &output, false));
    EXPECT_EQ(1u, m_engine->HandedOutCount());
    EXPECT_EQ(-1, m_engine->GetFreeSurface());  // the application holds the pool's surface
    VXRInterfacePtr_TAdapted<VXRSurface> surface(output);
    ASSERT_NE(nullptr, surface.GetPtr());
    // Without a copy the handed-out plane is the pool texture the driver decoded into.
    EXPECT_EQ(D3D11StandinGetFrames().back().Output, surface->GetPlaneAt(0)->GetNative());
    // Once both references are dropped the surface goes, and its release frees the pool entry,
    // which is again free index 0.
    output.Reset();
    surface.Reset();
    EXPECT_EQ(0, m_engine->GetFreeSurface());
    EXPECT_EQ(0u, m_engine->HandedOutCount());
}

TEST_F(DX11EngineTest, CopiedOutputHasThePictureSizeAndFreesTheEntryAtOnce) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 1, 48, 30));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    // Process runs before the copy, yet the copied surface carries no DXVAParsedData property.
    ASSERT_EQ(VXR_OK, m_engine->Process(index));
    D3D11StandinClearJournal();
    VXRInterfacePtr_T<VXRData> output;
    ASSERT_EQ(VXR_OK, m_engine->GetSurfaceToRender(index, &output, true));
    // A copy hands back a new texture, so the pool entry is free again at once.
    EXPECT_EQ(0, m_engine->GetFreeSurface());
    VXRInterfacePtr_TAdapted<VXRSurface> surface(output);
    ASSERT_NE(nullptr, surface.GetPtr());
    EXPECT_EQ(48, surface->GetPlaneAt(0)->GetWidth());
    EXPECT_EQ(30, surface->GetPlaneAt(0)->GetHeight());
    EXPECT_FALSE(surface->HasProperty(L"DXVAParsedData"));
    const auto copies = D3D11StandinJournal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(surface->GetPlaneAt(0)->GetNative(), copies[0].Object);
    // The copy box is the picture size, 48x30, not the size of the pool texture.
    EXPECT_EQ(48u, copies[0].Box.right);
    EXPECT_EQ(30u, copies[0].Box.bottom);

    // A copy that cannot be allocated.
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    vxr::test::TraceCapture trace;
    // With the copy texture refused, no output is returned and the failure is logged.
    D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 0, 1, E_OUTOFMEMORY);
    VXRInterfacePtr_T<VXRData> none;
    EXPECT_NE(VXR_OK, m_engine->GetSurfaceToRender(index, &none, true));
    EXPECT_EQ(nullptr, none.GetPtr());
    EXPECT_EQ(1u, trace.Count(L"GetSurfaceToRender() - ERROR: AllocPictureBuffer() failed"));
}

// A hand-out that fails (a copy that cannot be allocated) leaves the entry to be output again.
TEST_F(DX11EngineTest, FailedHandOutLeavesTheEntryToBeOutputAgain) {
    m_engine->SetBufferMode(1);
    m_engine->SetReorderMode(VXR_REORDER_LOW_LATENCY);
    ASSERT_EQ(VXR_OK, Init(1, 1, 48, 30));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    int32_t chosen = -1;
    // In low-latency reorder mode the decoded entry is at once the next ready one.
    ASSERT_EQ(VXR_OK, m_engine->GetNextReadySurface(false, &chosen));
    ASSERT_EQ(index, chosen);
    {
        vxr::test::TraceCapture trace;
        D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 0, 1, E_OUTOFMEMORY);
        VXRInterfacePtr_T<VXRData> none;
        EXPECT_NE(VXR_OK, m_engine->GetSurfaceToRender(index, &none, true));
    }
    chosen = -1;
    // After the failed hand-out the same entry is still reported ready.
    ASSERT_EQ(VXR_OK, m_engine->GetNextReadySurface(false, &chosen));
    EXPECT_EQ(index, chosen);
    VXRInterfacePtr_T<VXRData> output;
    ASSERT_EQ(VXR_OK, m_engine->GetSurfaceToRender(index, &output, true));
    // The copied hand-out then succeeds and frees the entry.
    EXPECT_EQ(index, m_engine->GetFreeSurface());
}

TEST_F(DX11EngineTest, OutputDataCallbackIsAskedOncePerEntryAndAfterFlush) {
    VXRInterfacePtr_TAdapted<VXRContextEx> contextEx(m_context.GetPtr());
    VXRInterfacePtr_T<Callback> callback(new Callback(contextEx, Device()));
    m_engine->SetOutputDataCallback(callback);
    m_engine->SetBufferMode(1);
    D3D11StandinClearJournal();
    ASSERT_EQ(VXR_OK, Init(1, 2));
    // With an output-data callback set, set-up creates no pool textures of its own.
    EXPECT_TRUE(D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).empty());
    std::vector<uint8_t> input = MPEG2Input();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    // One callback call per decoded picture while the two entries are new; after Flush the entry
    // is asked for again, making three.
    EXPECT_EQ(2, callback->calls);
    ASSERT_EQ(VXR_OK, m_engine->Flush());
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(3, callback->calls);
    const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
    ASSERT_EQ(3u, frames.size());
    // The third picture is decoded into the texture the callback handed out on its third call.
    EXPECT_EQ(callback->textures[2], frames[2].Output);
    m_engine->Terminate();
}

// A callback answering a host surface: it holds no texture to decode into, and is refused.
TEST_F(DX11EngineTest, HostSurfaceFromTheOutputDataCallbackIsRefused) {
    class HostCallback : public vxr::VXRInterfaceImpl<vxr::VXROutputDataCallback> {
    public:
        explicit HostCallback(VXRContext* pContext) : m_pContext(pContext) {}
        VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE, size_t, VXRBuffer**) override { return VXR_NOT_IMPLEMENTED; }
        VXR_RESULT AllocSurface(VXR_MEMORY_TYPE, VXR_SURFACE_FORMAT format, int32_t width, int32_t height, int32_t,
                                int32_t, VXRSurface** ppSurface) override {
            // Answers with host memory whatever memory type is asked for; the engine refuses such
            // a surface with VXR_INVALID_ARG and logs one error.
            return m_pContext->AllocSurface(VXR_MEMORY_HOST, format, width, height, ppSurface);
        }

    private:
        VXRContext* m_pContext;
    };
    VXRInterfacePtr_T<HostCallback> callback(new HostCallback(m_context));
    m_engine->SetOutputDataCallback(callback);
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 2));
    std::vector<uint8_t> input = MPEG2Input();
    vxr::test::TraceCapture trace;
    EXPECT_EQ(VXR_INVALID_ARG, DecodePicture(m_engine, 1, input.data(), input.size()));
    EXPECT_EQ(1u, trace.Errors(kScope));
    EXPECT_EQ(1u, trace.Count(L"AllocSurface() gave a surface of memory type"));
    m_engine->Terminate();
}

// A surface released on another thread while Terminate runs: Terminate waits for the release
// already under way, and the engine can go after it.
TEST_F(DX11EngineTest, ReleaseOnAnotherThreadDuringTerminateCompletes) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 1));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    ReleaseDuringTerminate(m_engine.GetPtr(), index);
    // After the race no hand-out is still counted.
    EXPECT_EQ(0u, m_engine->HandedOutCount());
}

TEST_F(DX11EngineTest, HandedOutSurfaceReleasedAfterTerminateDoesNotReachTheEngine) {
    m_engine->SetBufferMode(1);
    ASSERT_EQ(VXR_OK, Init(1, 1));
    std::vector<uint8_t> input = MPEG2Input();
    int32_t index = -1;
    ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size(), &index));
    VXRInterfacePtr_T<VXRData> output;
    ASSERT_EQ(VXR_OK, m_engine->GetSurfaceToRender(index, &output, false));
    m_engine->Terminate();
    m_engine.Reset();  // the engine is gone before the application lets go of its picture
    // The surface is released after the engine is gone; the release must not reach the engine, and
    // teardown must still find no live objects.
    output.Reset();
}

// ---- an engine that is not set up ------------------------------------------------------------

TEST_F(DX11EngineTest, FrameOperationsOfAnEngineNotSetUpAreRefused) {
    m_engine->SetBufferMode(1);
    std::vector<uint8_t> input = MPEG2Input();
    // Never set up; terminated after a picture; a failed set-up followed by Terminate.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_EQ(VXR_OK, Init(1, 2));
            ASSERT_EQ(VXR_OK, DecodePicture(m_engine, 1, input.data(), input.size()));
            m_engine->Terminate();
        } else if (round == 2) {
            // Codec 3 has no profile, so this set-up fails.
            EXPECT_EQ(VXR_FAIL, Init(3, 2));
            m_engine->Terminate();
        }
        vxr::test::TraceCapture trace;
        VXRData* out = nullptr;
        // Each of the five frame operations logs the must-be-initialized message once, and
        // GetSurfaceToRender leaves its output null.
        EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->BeginDecodeFrame(0));
        EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->DecodeFrame());
        EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->EndDecodeFrame());
        EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->GetSurfaceToRender(0, &out, false));
        EXPECT_EQ(VXR_NOT_INITIALIZED, m_engine->Process(0));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(5u, trace.Count(L"- Decoder must be Initialized"));
        m_engine->Terminate();
    }
    // An entry index past the pool.
    ASSERT_EQ(VXR_OK, Init(1, 2));
    // With a pool of two, indexes 2 and -1 are out of range.
    EXPECT_EQ(VXR_INVALID_ARG, m_engine->BeginDecodeFrame(2));
    EXPECT_EQ(VXR_INVALID_ARG, m_engine->BeginDecodeFrame(-1));
}

TEST_F(DX11EngineTest, ReinitBeyondThePoolSizeIsRefused) {
    ASSERT_EQ(VXR_OK, Init(5, 2, 64, 40));  // pool textures 64 x 64
    vxr::test::TraceCapture trace;
    // Width 80 or height 72 exceed the 64x64 pool textures and are refused, each with one error;
    // 64x64 fits and the decoder is created again.
    EXPECT_EQ(VXR_INVALID_RESOLUTION, m_engine->ReinitDecoder(80, 40));
    EXPECT_EQ(VXR_INVALID_RESOLUTION, m_engine->ReinitDecoder(64, 72));
    EXPECT_EQ(2u, trace.Errors(kScope));
    EXPECT_EQ(VXR_OK, m_engine->ReinitDecoder(64, 64));
    EXPECT_EQ(64u, LastCreate().DecoderDesc.SampleHeight);
    VXRInterfacePtr_T<Engine> fresh(new Engine(m_context));
    // An engine never set up cannot be reinitialized.
    EXPECT_EQ(VXR_NOT_INITIALIZED, fresh->ReinitDecoder(64, 40));
    EXPECT_EQ(1u, trace.Count(L"ReinitDecoder() - Decoder must be Initialized"));
}

TEST_F(DX11EngineTest, SecondInitChangesNothing) {
    ASSERT_EQ(VXR_OK, Init(5, 2));
    vxr::test::TraceCapture trace;
    // A second Init changes nothing and only warns: still one decoder and the two textures of the
    // first pool, not four.
    EXPECT_EQ(VXR_OK, Init(1, 4));
    EXPECT_EQ(1u, trace.Count(L"Init() - WARRNING: Already Initialized"));
    EXPECT_EQ(1u, D3D11StandinJournal(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER).size());
    EXPECT_EQ(2u, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D));
}

}  // namespace

// The engine base: the surface pool, the display order and the choice of the next output, through
// the test back end with records made in the test.
#include <gtest/gtest.h>

#include <dxva.h>

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "support/tracecapture.h"
#include "h264/h264records.h"
#include "mpeg2/mpeg2parseddata.h"
#include "testengine.h"

using namespace vxr::test;

namespace {

constexpr uint16_t kProgressive = 1u << 3;
// The display-order distance of two anchors (I or P pictures).
constexpr int64_t kStep = VXRDecodeEngineImpl::kAnchorOrderStep;

// MPEG-2 pictures: coding type (1 I, 2 P, 3 B) and picture_structure (3 frame, 1 top, 2 bottom).
struct Mpeg2 {
    std::unique_ptr<MPEG2ParsedData> r = NewRecord<MPEG2ParsedData>();
    Mpeg2() {
        r->Width = 64;
        r->Height = 48;
        r->BitstreamSize = 16;
    }
    MPEG2ParsedData* Set(int type, int structure = 3, uint16_t pce = kProgressive) {
        r->PictureCodingType = type;
        r->PictureStructure = structure;
        r->PCEElements = pce;
        return r.get();
    }
};

int32_t DecodeMpeg2(TestEngine& e, Mpeg2& m, int type, int structure = 3, uint16_t pce = kProgressive) {
    return e.Decode(1, m.Set(type, structure, pce), sizeof(MPEG2ParsedData));
}

// H.264 frames with a picture order count; IDR when idr is set.
struct H264 {
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    H264() {
        r->MaxFrameNum = 16;
        r->Sps.num_ref_frames = 1;
        r->nal_ref_idc = 1;
    }
    H264ParsedData* Frame(int32_t poc, bool idr, int32_t frameNum = 0) {
        r->TopFieldOrderCnt = poc;
        r->BottomFieldOrderCnt = poc;
        r->IdrFlag = idr ? 1 : 0;
        r->IntraPicFlag = idr ? 1 : 0;
        r->frame_num = frameNum;
        return r.get();
    }
};

std::vector<int64_t> DrainAll(TestEngine& e) {
    std::vector<int64_t> orders;
    e.Drain();
    VXR_RESULT r = VXR_REPEAT;
    while (r == VXR_REPEAT) {
        const int64_t order = e.Output(true, &r);
        if (order < 0) break;
        orders.push_back(order);
    }
    return orders;
}

}  // namespace

TEST(DecodeEnginePool, FreeEntriesInOrderUntilExhausted) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(i, DecodeMpeg2(*e, m, 1));
    EXPECT_EQ(-1, e->GetFreeSurface());
    // The entry freed longest ago comes back first.
    e->SetSurfaceStatus(3, VXR_DECODE_SURFACE_FREE);
    e->SetSurfaceStatus(1, VXR_DECODE_SURFACE_FREE);
    EXPECT_EQ(3, e->GetFreeSurface());
}

TEST(DecodeEnginePool, FieldPairShareOneEntry) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    const int32_t first = DecodeMpeg2(*e, m, 1, 1, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(VXR_DECODE_SURFACE_DECODING, e->Entry(first).status);
    EXPECT_EQ(first, e->GetFreeSurface());
    EXPECT_EQ(first, DecodeMpeg2(*e, m, 2, 2, 0));
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(first).status);
    EXPECT_EQ(VXR_STRUCTURE_FRAME_TFF, e->Entry(first).structure);
    EXPECT_EQ(static_cast<vxr::VXR_FRAME_TYPE>(0x05000000), e->GetSurfaceFrameType(first));
    EXPECT_NE(first, e->GetFreeSurface());
}

TEST(DecodeEnginePool, AnchorOrderAndRegularThreshold) {
    EnginePtr e = MakeEngine(1, 9);
    Mpeg2 m;
    const int types[] = {1, 2, 3, 3};
    const int64_t orders[] = {kStep, 2 * kStep, kStep + 1, kStep + 2};
    for (int k = 0; k < 4; ++k) {
        const int32_t i = DecodeMpeg2(*e, m, types[k]);
        ASSERT_GE(i, 0);
        EXPECT_EQ(orders[k], e->Entry(i).pictureOrder);
        EXPECT_EQ(-1, e->Output(false)) << "depth 4 waits for five ready pictures";
    }
    DecodeMpeg2(*e, m, 2);  // the fifth
    EXPECT_EQ(kStep, e->Output(false));
    EXPECT_EQ((std::vector<int64_t>{kStep + 1, kStep + 2, 2 * kStep, 3 * kStep}), DrainAll(*e));
}

// Every B run an MPEG-2 stream may hold, 1023 frames (temporal_reference has 10 bits) coded as
// field pairs, sorts between its two anchors.
TEST(DecodeEnginePool, TheLongestBRunSortsBetweenItsAnchors) {
    EnginePtr e = MakeEngine(1, 9);
    Mpeg2 m;
    std::vector<int64_t> out;
    const auto decode = [&](int type, int structure) {
        ASSERT_GE(DecodeMpeg2(*e, m, type, structure, 0), 0);
        for (int64_t o; (o = e->Output(false)) >= 0;) out.push_back(o);
    };
    decode(1, 1);
    decode(2, 2);
    decode(2, 1);
    decode(2, 2);
    for (int k = 0; k < 1023; ++k) {
        decode(3, 1);
        decode(3, 2);
    }
    decode(2, 3);
    const std::vector<int64_t> rest = DrainAll(*e);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(1026u, out.size());  // I/P, 1023 B, P/P, P
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
}

TEST(DecodeEnginePool, DrainAnswersRepeatThenEofThenFail) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    DecodeMpeg2(*e, m, 1);
    DecodeMpeg2(*e, m, 2);
    VXR_RESULT r;
    EXPECT_EQ(kStep, e->Output(true, &r));
    EXPECT_EQ(VXR_REPEAT, r);
    EXPECT_EQ(2 * kStep, e->Output(true, &r));
    EXPECT_EQ(VXR_EOF, r);
    EXPECT_EQ(-1, e->Output(true, &r));
    EXPECT_EQ(VXR_FAIL, r);
}

// Ready pictures needed before the first output, per reorder mode.
struct ThresholdCase {
    const char* name;
    int32_t mode;
    int32_t dpbSize;
    int32_t codec;  // the engine's codec (the pool factor of Compliant mode)
    int ready;
};

class DecodeEngineThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(DecodeEngineThreshold, FirstOutputAfterThreshold) {
    const ThresholdCase& c = GetParam();
    EnginePtr e = MakeEngine(c.codec, 24);
    e->SetReorderMode(c.mode);
    e->SetDPBSize(c.dpbSize);
    Mpeg2 m;
    for (int k = 1; k <= c.ready; ++k) {
        DecodeMpeg2(*e, m, k == 1 ? 1 : 2);
        EXPECT_EQ(k == c.ready, e->Output(false) >= 0) << "after " << k << " ready";
        if (k == c.ready) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DecodeEngineThreshold,
                         ::testing::Values(ThresholdCase{"RegularDepth4", 0, 0, 1, 5},
                                           ThresholdCase{"LowLatency", 2, 0, 1, 1},
                                           ThresholdCase{"CompliantPoolFactorH264", 1, 0, 5, 16},
                                           ThresholdCase{"CompliantPoolFactorMpeg2", 1, 0, 1, 4},
                                           ThresholdCase{"CompliantDpbSize", 1, 3, 5, 3}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& i) { return std::string(i.param.name); });

TEST(DecodeEngineOrder, IdrStartsNewEpochAboveEarlierPictures) {
    EnginePtr e = MakeEngine(5, 21);
    e->SetReorderMode(2);
    H264 h;
    // A GOP whose orders pass 4096, then an IDR: the IDR comes after the GOP's last pictures.
    const int32_t pocs[] = {0, 3000, 6000, 9000};
    for (int k = 0; k < 4; ++k) ASSERT_GE(e->Decode(5, h.Frame(pocs[k], k == 0), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(2, false, 1), sizeof(H264ParsedData)), 0);
    std::vector<int64_t> out;
    for (int64_t o; (o = e->Output(false)) >= 0;) out.push_back(o);
    EXPECT_EQ((std::vector<int64_t>{0, 3000, 6000, 9000, 0, 2}), out);
}

// An IDR followed by non-reference pictures of negative order (pic_order_cnt_lsb near its
// maximum): every picture of the earlier period is output before any of the new one.
TEST(DecodeEngineOrder, NegativeOrdersAfterAnIdrFollowTheEarlierPeriod) {
    EnginePtr e = MakeEngine(5, 21);
    H264 h;
    h.r->Sps.num_ref_frames = 2;
    ASSERT_GE(e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(4, false, 1), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(8, false, 2), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData)), 0);
    h.r->nal_ref_idc = 0;
    ASSERT_GE(e->Decode(5, h.Frame(-4, false, 1), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(-2, false, 1), sizeof(H264ParsedData)), 0);
    // Orders below 0 are pictures here: the entries are taken by index.
    e->Drain();
    std::vector<int64_t> out;
    for (int32_t index = 0; e->GetNextReadySurface(true, &index) != VXR_FAIL;) {
        out.push_back(e->Entry(index).pictureOrder);
        e->SetSurfaceStatus(index, VXR_DECODE_SURFACE_FREE);
    }
    EXPECT_EQ((std::vector<int64_t>{0, 4, 8, -4, -2, 0}), out);
}

TEST(DecodeEngineOrder, OrdersBeyond31BitsAreOutput) {
    EnginePtr e = MakeEngine(5, 21);
    H264 h;
    ASSERT_GE(e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(INT32_MAX - 10, false, 1), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData)), 0);
    EXPECT_EQ((std::vector<int64_t>{0, INT32_MAX - 10, 0}), DrainAll(*e));
}

TEST(DecodeEngineOrder, ResettingPictureOutputsEarlierReadyFirst) {
    EnginePtr e = MakeEngine(5, 21);
    H264 h;
    ASSERT_GE(e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData)), 0);
    ASSERT_GE(e->Decode(5, h.Frame(8, false, 1), sizeof(H264ParsedData)), 0);
    h.r->PrevPicHasMMCO5 = 1;
    ASSERT_GE(e->Decode(5, h.Frame(2, false, 0), sizeof(H264ParsedData)), 0);
    h.r->PrevPicHasMMCO5 = 0;
    // Marked entries go first, without waiting for the threshold (depth 1: two ready).
    EXPECT_EQ(0, e->Output(false));
    EXPECT_EQ(8, e->Output(false));
    EXPECT_EQ(-1, e->Output(false));
}

// A stream that starts after its IDR (a recording) counts from below 0: a picture whose count is
// 0 is no IDR and starts no new period, so a P picture decoded before it is still output after
// it; a later IDR at 0 still does. Ready-made buffers carry no IDR flag: there, order 0 does.
TEST(DecodeEngineOrder, ACountPassingThroughZeroKeepsThePeriod) {
    EnginePtr e = MakeEngine(5, 21);
    H264 h;
    h.r->Sps.num_ref_frames = 2;
    const struct {
        int32_t poc;
        bool idr;
    } pictures[] = {{-8, false}, {4, false}, {0, false}, {-4, false}, {2, false}, {0, true}, {-2, false}};
    std::vector<int64_t> out;
    // Orders below 0 are pictures here: the entries are taken by index.
    const auto take = [&](bool draining) {
        for (int32_t index = 0; e->GetNextReadySurface(draining, &index) != VXR_FAIL;) {
            out.push_back(e->Entry(index).pictureOrder);
            e->SetSurfaceStatus(index, VXR_DECODE_SURFACE_FREE);
        }
    };
    for (const auto& p : pictures) {
        ASSERT_GE(e->Decode(5, h.Frame(p.poc, p.idr), sizeof(H264ParsedData)), 0);
        take(false);
    }
    e->Drain();
    take(true);
    EXPECT_EQ((std::vector<int64_t>{-8, -4, 0, 2, 4, -2, 0}), out);

    EnginePtr m = MakeEngine(5, 21, 1);
    std::vector<uint8_t> input(516 + sizeof(DXVA_PicParams_H264));
    DXVA_PicParams_H264* pp = reinterpret_cast<DXVA_PicParams_H264*>(input.data() + 516);
    pp->num_ref_frames = 2;
    const int32_t index = m->GetFreeSurface();
    pp->CurrFieldOrderCnt[0] = 4;
    ASSERT_EQ(VXR_OK, m->SetRenderingParameters(5, input.data(), index));
    m->UpdateSurfaceInfo(index);
    ASSERT_EQ(VXR_OK, m->SetSurfaceStatus(index, VXR_DECODE_SURFACE_DECODING));
    const int32_t next = m->GetFreeSurface();
    pp->CurrFieldOrderCnt[0] = 0;
    ASSERT_EQ(VXR_OK, m->SetRenderingParameters(5, input.data(), next));
    m->UpdateSurfaceInfo(next);
    ASSERT_EQ(VXR_OK, m->SetSurfaceStatus(next, VXR_DECODE_SURFACE_DECODING));
    EXPECT_EQ(1, m->Entry(next).keyPicture);
    EXPECT_EQ(4, m->Output(false)) << "the earlier period is output first";
}

TEST(DecodeEngineOrder, StatusOtherThanFreeDecodingReadyFails) {
    vxr::test::TraceCapture trace;
    EnginePtr e = MakeEngine(1, 5);
    EXPECT_EQ(VXR_FAIL, e->SetSurfaceStatus(0, VXR_DECODE_SURFACE_RENDERING));
    EXPECT_EQ(VXR_DECODE_SURFACE_RENDERING, e->Entry(0).status);
    EXPECT_EQ(1u, trace.Count(L"SetSurfaceStatus() - Failed"));
    EXPECT_EQ(VXR_FAIL, e->SetSurfaceStatus(5, VXR_DECODE_SURFACE_FREE));
    EXPECT_EQ(VXR_FAIL, e->SetSurfaceStatus(-1, VXR_DECODE_SURFACE_FREE));
}

// A first field whose decode failed after its rendering parameters were set: later frames each
// get their own entry and become ready.
TEST(DecodeEngineRecovery, FailedFieldDoesNotCaptureLaterPictures) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    const int32_t index = e->GetFreeSurface();
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(1, m.Set(1, 1, 0), sizeof(MPEG2ParsedData), index));
    ASSERT_EQ(VXR_OK, e->SetRenderingParameters(1, m.r.get(), index));
    // ... the back end fails; the decoder never sets the status.
    const int32_t a = DecodeMpeg2(*e, m, 1);
    const int32_t b = DecodeMpeg2(*e, m, 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(a).status);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(b).status);
}

// A failed second field: the first field is output on its own, the next picture gets a new entry.
TEST(DecodeEngineRecovery, FailedSecondFieldReleasesTheFirst) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    const int32_t first = DecodeMpeg2(*e, m, 1, 1, 0);
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(1, m.Set(2, 2, 0), sizeof(MPEG2ParsedData), first));
    ASSERT_EQ(VXR_OK, e->SetRenderingParameters(1, m.r.get(), first));
    const int32_t next = DecodeMpeg2(*e, m, 2);
    EXPECT_NE(first, next);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(first).status);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(next).status);
}

TEST(DecodeEngineRecovery, FlushForgetsAHalfPair) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    ASSERT_EQ(0, DecodeMpeg2(*e, m, 1, 1, 0));
    e->Flush();
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(VXR_DECODE_SURFACE_FREE, e->Entry(i).status);
        EXPECT_EQ(static_cast<uint64_t>(5 + i), e->Entry(i).sequence);
    }
    const int32_t a = DecodeMpeg2(*e, m, 1);
    const int32_t b = DecodeMpeg2(*e, m, 2);
    EXPECT_EQ(0, a);
    EXPECT_EQ(1, b);
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(a).status);
}

TEST(DecodeEngineRecovery, DrainedLoneFieldTakesNoFurtherPicture) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    const int32_t field = DecodeMpeg2(*e, m, 1, 2, 0);
    e->Drain();
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(field).status);
    EXPECT_EQ(VXR_STRUCTURE_FRAME_TFF, e->Entry(field).structure);
    EXPECT_NE(field, DecodeMpeg2(*e, m, 1));
}

// Views other than the base view share the second record, whatever their id.
TEST(DecodeEngineRecovery, LargeViewIdStaysInsideTheViewRecords) {
    EnginePtr e = MakeEngine(6, 21);
    std::unique_ptr<uint8_t[]> record(new uint8_t[H264_MVC_RECORD_BYTES]());
    H264ParsedData* r = reinterpret_cast<H264ParsedData*>(record.get());
    r->MaxFrameNum = 16;
    r->IdrFlag = 1;
    reinterpret_cast<H264MVCViewData*>(record.get() + sizeof(H264ParsedData))->Views[0].ViewId = 1000;
    const int32_t i = e->Decode(6, record.get(), H264_MVC_RECORD_BYTES);
    ASSERT_GE(i, 0);
    EXPECT_EQ(1000, e->Entry(i).view);
    e->SetFallback(true);
    EXPECT_TRUE(e->SkipPicture());
}

// Start codes with any number of leading zeros, and the VOP type behind the first VOP start code.
struct VopCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t startCode;  // FindStartCode
    int32_t vopType;    // ParseMPEG4VopType
};

class DecodeEngineStartCode : public ::testing::TestWithParam<VopCase> {};

TEST_P(DecodeEngineStartCode, FoundAndTyped) {
    const VopCase& c = GetParam();
    const int32_t n = static_cast<int32_t>(c.bytes.size());
    EXPECT_EQ(c.startCode, VXRDecodeEngineImpl::FindStartCode(c.bytes.data(), n));
    EXPECT_EQ(c.vopType, VXRDecodeEngineImpl::ParseMPEG4VopType(c.bytes.data(), n));
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeEngineStartCode,
                         ::testing::Values(VopCase{"PVop", {0, 0, 1, 0xB6, 0x40}, 3, 2},
                                           VopCase{"FourByteStartCode", {0, 0, 0, 1, 0xB6, 0x80}, 4, 3},
                                           VopCase{"ManyZeros", {0, 0, 0, 0, 0, 1, 0xB6, 0x00}, 6, 1},
                                           VopCase{"VolThenBVop", {0, 0, 1, 0x20, 0x11, 0, 0, 1, 0xB6, 0x80}, 3, 3},
                                           VopCase{"SpriteThenPVop", {0, 0, 1, 0xB6, 0xC0, 0, 0, 1, 0xB6, 0x40}, 3, 2},
                                           VopCase{"BrokenPrefix", {0, 0, 2, 0, 0, 1, 0xB6, 0x80}, 6, 3},
                                           VopCase{"NoStartCode", {0, 1, 0xB6, 0x80}, -1, 1},
                                           VopCase{"NothingAfterTheCode", {0, 0, 1}, -1, 1},
                                           VopCase{"VopWithoutType", {0, 0, 1, 0xB6}, 3, 1}),
                         [](const ::testing::TestParamInfo<VopCase>& i) { return std::string(i.param.name); });

// The current H.264 picture's crop reaches an output surface; a zero right or bottom edge leaves
// that extent as it is.
TEST(DecodeEngineCrop, AppliedToTheOutputSurface) {
    vxr::VXRInterfacePtr_T<vxr::VXRContext> context;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&context));
    struct Case {
        int32_t crop[4];
        int32_t x, y, width, height;
    };
    const Case cases[] = {{{2, 4, 62, 44}, 2, 4, 60, 40}, {{0, 2, 0, 0}, 0, 2, 64, 48}};
    for (const Case& c : cases) {
        vxr::VXRInterfacePtr_T<vxr::VXRSurface> surface;
        ASSERT_EQ(VXR_OK, context->AllocSurface(vxr::VXR_MEMORY_HOST, vxr::VXR_SURFACE_NV12, 64, 48, &surface));
        EnginePtr e = MakeEngine(5, 4);
        H264 h;
        h.r->CropLeft = c.crop[0];
        h.r->CropTop = c.crop[1];
        h.r->CropRight = c.crop[2];
        h.r->CropBottom = c.crop[3];
        ASSERT_EQ(VXR_OK, e->SetRenderingParameters(5, h.Frame(0, true), 0));
        e->ApplyCrop(surface);
        vxr::VXRPlane* luma = surface->GetPlaneAt(0);
        EXPECT_EQ(c.x, luma->GetOffsetX());
        EXPECT_EQ(c.y, luma->GetOffsetY());
        EXPECT_EQ(c.width, luma->GetWidth());
        EXPECT_EQ(c.height, luma->GetHeight());
    }
    context->Terminate();
}

// Draining with nothing ready: a whole frame still decoding is output, a lone field is not.
TEST(DecodeEnginePool, DrainingOutputsADecodingFrame) {
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    ASSERT_EQ(0, DecodeMpeg2(*e, m, 1, 1, 0));  // a top field waiting for its pair
    // A frame decoded into another entry while the field is pending stays decoding.
    ASSERT_EQ(VXR_OK, e->SetRenderingParameters(1, m.Set(2), 1));
    ASSERT_EQ(VXR_OK, e->UpdateSurfaceInfo(1));
    ASSERT_EQ(VXR_OK, e->SetSurfaceStatus(1, VXR_DECODE_SURFACE_DECODING));
    ASSERT_EQ(VXR_DECODE_SURFACE_DECODING, e->Entry(1).status);
    int32_t index = -1;
    EXPECT_EQ(VXR_FAIL, e->GetNextReadySurface(false, &index));
    EXPECT_EQ(VXR_EOF, e->GetNextReadySurface(true, &index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(VXR_FAIL, e->GetNextReadySurface(true, &index));
}

// Outputs released at once while a long-term IDR stays listed, over more pictures than the pool
// holds: every listed reference is still the picture decoded into its entry.
TEST(DecodeEnginePool, ListedReferenceKeepsItsEntryAfterRelease) {
    EnginePtr e = MakeEngine(5, 5);
    e->SetReorderMode(VXR_REORDER_LOW_LATENCY);
    H264 h;
    h.r->Sps.num_ref_frames = 2;
    std::vector<int32_t> orderAt(5, -1);  // order count of the picture last decoded into each entry
    for (int32_t k = 0; k < 20; ++k) {
        h.r->long_term_reference_flag = k == 0 ? 1 : 0;
        const int32_t index = e->Decode(5, h.Frame(2 * k, k == 0, k % 16), sizeof(H264ParsedData));
        ASSERT_GE(index, 0) << "picture " << k;
        orderAt[static_cast<size_t>(index)] = 2 * k;
        for (const TestEngine::RefFrame& ref : e->RefFrames()) {
            ASSERT_GE(ref.surfaceIndex, 0);
            EXPECT_EQ(ref.poc[0], orderAt[static_cast<size_t>(ref.surfaceIndex)]) << "picture " << k;
        }
        EXPECT_EQ(2 * k, e->OutputAndRelease(false));
    }
    ASSERT_FALSE(e->RefFrames().empty());
    EXPECT_EQ(1, e->RefFrames()[0].longTerm);
}

// A pool smaller than the reorder depth and the stream's references: the application takes and
// releases every output whenever no entry is free, and every picture comes out in order.
TEST(DecodeEnginePool, PoolBelowTheReorderDepthOutputsEveryPicture) {
    vxr::test::TraceCapture trace;
    EnginePtr e = MakeEngine(5, 4);
    H264 h;
    h.r->Sps.num_ref_frames = 4;  // waits for five ready pictures
    std::vector<int64_t> out;
    for (int32_t k = 0; k < 12; ++k) {
        int32_t index = e->Decode(5, h.Frame(2 * k, k == 0, k), sizeof(H264ParsedData));
        for (int rounds = 0; index < 0 && rounds < 4; ++rounds) {
            for (int64_t o; (o = e->OutputAndRelease(false)) >= 0;) out.push_back(o);
            index = e->Decode(5, h.Frame(2 * k, k == 0, k), sizeof(H264ParsedData));
        }
        ASSERT_GE(index, 0) << "picture " << k;
    }
    e->Drain();
    for (int64_t o; (o = e->OutputAndRelease(true)) >= 0;) out.push_back(o);
    std::vector<int64_t> expected;
    for (int64_t k = 0; k < 12; ++k) expected.push_back(2 * k);
    EXPECT_EQ(expected, out);
    // References the pool cannot keep are given up with a warning.
    EXPECT_GT(trace.Count(L"cannot hold the stream's references"), 0u);
}

// An output the application holds across Flush keeps its entry until it is released.
TEST(DecodeEnginePool, HeldOutputKeepsItsEntryAcrossFlush) {
    EnginePtr e = MakeEngine(1, 3);
    e->SetReorderMode(VXR_REORDER_LOW_LATENCY);
    Mpeg2 m;
    ASSERT_GE(DecodeMpeg2(*e, m, 1), 0);
    int32_t held = -1;
    ASSERT_EQ(VXR_OK, e->GetNextReadySurface(false, &held));
    ASSERT_EQ(VXR_OK, e->Flush());
    EXPECT_EQ(VXR_DECODE_SURFACE_RENDERING, e->Entry(held).status);
    for (int k = 0; k < 6; ++k) {
        const int32_t index = DecodeMpeg2(*e, m, 1);
        ASSERT_GE(index, 0);
        EXPECT_NE(held, index);
        EXPECT_GE(e->OutputAndRelease(false), 0);
    }
    e->ReleaseOutput(held);
    EXPECT_EQ(VXR_DECODE_SURFACE_FREE, e->Entry(held).status);
}

// A lone MPEG-2 top field followed by frames: the field is dropped with a warning, and every
// frame gets an entry of its own and is output.
TEST(DecodeEngineRecovery, LoneFieldThenFramesGivesEveryFrame) {
    vxr::test::TraceCapture trace;
    EnginePtr e = MakeEngine(1, 5);
    Mpeg2 m;
    ASSERT_GE(DecodeMpeg2(*e, m, 1, 1, 0), 0);
    std::set<int32_t> entries;
    for (int k = 0; k < 4; ++k) {
        const int32_t index = DecodeMpeg2(*e, m, 2);
        ASSERT_GE(index, 0);
        EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(index).status);
        entries.insert(index);
    }
    EXPECT_EQ(4u, entries.size());
    EXPECT_EQ(1u, trace.Count(L"a lone field"));
    EXPECT_EQ(4u, DrainAll(*e).size());
}

// H.264 fields: an IDR field pair stays listed as a pair; a reference top field whose partner
// never comes leaves the list when the next frame takes its entry.
TEST(DecodeEngineRecovery, LoneH264FieldLeavesTheReferenceList) {
    EnginePtr e = MakeEngine(5, 8);
    H264 h;
    h.r->Sps.num_ref_frames = 2;
    h.r->field_pic_flag = 1;
    const int32_t idr = e->Decode(5, h.Frame(0, true), sizeof(H264ParsedData));
    ASSERT_GE(idr, 0);
    h.r->bottom_field_flag = 1;
    ASSERT_EQ(idr, e->Decode(5, h.Frame(1, true), sizeof(H264ParsedData)));
    ASSERT_EQ(2u, e->RefFrames().size());
    h.r->bottom_field_flag = 0;
    const int32_t lone = e->Decode(5, h.Frame(4, false, 1), sizeof(H264ParsedData));
    ASSERT_GE(lone, 0);
    h.r->field_pic_flag = 0;
    ASSERT_EQ(lone, e->Decode(5, h.Frame(8, false, 2), sizeof(H264ParsedData)));
    EXPECT_EQ(VXR_DECODE_SURFACE_READY, e->Entry(lone).status);
    for (const TestEngine::RefFrame& ref : e->RefFrames()) {
        if (ref.surfaceIndex == lone) {
            EXPECT_EQ(8, ref.poc[0]) << "only the frame decoded over the field";
        }
    }
    const DXVA_PicParams_H264& pp = e->BlockAt<DXVA_PicParams_H264>(vxrblock::kH264PicParams);
    for (int i = 0; i < 16; ++i) {
        if (pp.RefFrameList[i].bPicEntry != 0xFF) {
            EXPECT_EQ(idr, pp.RefFrameList[i].Index7Bits) << i;
        }
    }
    const int32_t next = e->Decode(5, h.Frame(12, false, 3), sizeof(H264ParsedData));
    EXPECT_NE(lone, next);
    EXPECT_NE(idr, next);
}

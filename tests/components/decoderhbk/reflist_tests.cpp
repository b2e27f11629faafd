// The H.264 reference-frame list, from sequences of synthetic records: what the last picture's
// parameters list, and how large the list may grow. The expected lists follow the decoded
// reference picture marking of H.264 (sliding window, memory management control operations,
// frame_num gaps).
#include <gtest/gtest.h>

#include <dxva.h>

#include <array>
#include <vector>

#include "h264/h264records.h"
#include "support/tracecapture.h"
#include "testengine.h"

using namespace vxr::test;

namespace {

struct Pic {
    int32_t frameNum;
    int32_t top;
    int32_t bottom;
    bool idr = false;
    int32_t refIdc = 1;
    bool adaptive = false;
    std::vector<std::array<int32_t, 5>> mmco = {};
    bool prevMmco5 = false;
    int32_t field = 0;      // 0 frame, 1 top field, 2 bottom field
    int32_t picStruct = 0;  // with pic_struct_present_flag when not 0
    bool intra = false;     // an I picture that is not an IDR
    bool longTerm = false;  // an IDR marked long-term
    bool flushed = false;   // the decoder's Flush comes before this picture
};

// One listed entry: surface (Index7Bits), AssociatedFlag, FrameNumList, FieldOrderCntList,
// non-existing.
struct Listed {
    int32_t surface;
    int32_t associated;
    int32_t frameNum;
    int32_t top;
    int32_t bottom;
    int32_t nonExisting;
    bool operator==(const Listed& o) const {
        return surface == o.surface && associated == o.associated && frameNum == o.frameNum && top == o.top &&
               bottom == o.bottom && nonExisting == o.nonExisting;
    }
};
std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << "{" << l.surface << "," << l.associated << "," << l.frameNum << "," << l.top << "," << l.bottom << ","
              << l.nonExisting << "}";
}

struct RefCase {
    const char* name;
    int32_t numRefFrames;
    bool gaps;
    std::vector<Pic> pictures;
    std::vector<Listed> lastListed;  // what the last picture lists
    size_t maxListSize;              // bound on the list over the whole run
    int32_t maxFrameNum = 64;
    size_t neverDecoded = 0;  // operations that name a picture the list never held (Warning each)
};

Pic Idr(int32_t top, int32_t bottom) {
    Pic p{0, top, bottom};
    p.idr = true;
    return p;
}
Pic P(int32_t frameNum, int32_t top, int32_t bottom) { return Pic{frameNum, top, bottom}; }
Pic With(Pic p, void (*f)(Pic&)) {
    f(p);
    return p;
}
// A P picture with memory management control operations {operation,
// difference_of_pic_nums_minus1, long_term_pic_num, long_term_frame_idx,
// max_long_term_frame_idx_plus1}.
Pic Mmco(Pic p, std::vector<std::array<int32_t, 5>> ops) {
    p.adaptive = true;
    p.mmco = std::move(ops);
    return p;
}
// P pictures frame_num first..last (picture k of the run at order count 2k).
void AddP(std::vector<Pic>& v, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const int32_t n = static_cast<int32_t>(v.size());
        v.push_back(P(n % 16, 2 * n, 2 * n));
    }
}

// MaxFrameNum 16, three reference frames: an IDR and 16 P pictures take frame_num around to 0;
// picture 17 (frame_num 1) marks frame_num 15 (PicNum -1) unused and makes frame_num 14
// (PicNum -2) long-term. The sliding window then keeps the long-term frame.
std::vector<Pic> AcrossTheWrap() {
    std::vector<Pic> v{Idr(0, 0)};
    AddP(v, 16);
    v.push_back(Mmco(P(1, 34, 34), {{{1, 1, 0, 0, 0}}, {{3, 2, 0, 0, 0}}}));
    AddP(v, 2);
    return v;
}
// A frame_num jump of nearly MaxFrameNum with a num_ref_frames no stream may have: only the
// last missing frames the list can hold are added.
std::vector<Pic> LongGap() {
    Pic gap = P(65000, 2, 2);
    return {Idr(0, 0), gap, P(65001, 4, 4)};
}
std::vector<Listed> LongGapListed() {
    std::vector<Listed> v(15, Listed{0x7F, 1, 0, 0, 0, 1});
    v.push_back(Listed{1, 0, 65000, 2, 2, 0});
    return v;
}

// 20 P pictures after joining the stream at frame_num 10, without an IDR.
std::vector<Pic> JoinedMidStream() {
    std::vector<Pic> v;
    for (int32_t k = 0; k < 20; ++k) v.push_back(P(10 + k, 2 * k, 2 * k));
    return v;
}
// 18 reference frames marked adaptively without operations: nothing is ever marked unused.
std::vector<Pic> NothingMarked() {
    std::vector<Pic> v;
    for (int32_t k = 0; k < 18; ++k) {
        Pic p = k == 0 ? Idr(0, 0) : P(k, 2 * k, 2 * k);
        p.adaptive = true;
        v.push_back(p);
    }
    return v;
}
std::vector<Listed> SixteenListed() {
    std::vector<Listed> v;
    for (int32_t k = 1; k <= 16; ++k) v.push_back(Listed{k, 0, k, 2 * k, 2 * k, 0});
    return v;
}
// A stream cut at an I picture that is not an IDR: its first operations name frame_num 6, 9 and
// 8, from before the cut; the last one names the B picture after the I picture.
std::vector<Pic> CutAtAnIPicture() {
    return {With(P(10, 48, 48), [](Pic& p) { p.intra = true; }),
            Mmco(P(11, 42, 42), {{{1, 4, 0, 0, 0}}, {{1, 1, 0, 0, 0}}}),
            Mmco(P(12, 56, 56), {{{1, 3, 0, 0, 0}}, {{1, 0, 0, 0, 0}}}), P(13, 64, 64)};
}
// A top field naming both fields of an earlier frame: the second operation names a field whose
// frame the first one ended, which is no picture missing.
std::vector<Pic> BothFieldsOfAFrameNamed() {
    Pic top = Mmco(P(2, 4, 4), {{{1, 3, 0, 0, 0}}, {{1, 4, 0, 0, 0}}});
    top.field = 1;
    Pic bottom = P(2, 5, 5);
    bottom.field = 2;
    return {Idr(0, 0), P(1, 2, 2), top, bottom, Idr(0, 0)};
}
Pic FieldPicStruct3(Pic p) {
    p.field = 1;
    p.picStruct = 3;
    p.adaptive = true;
    return p;
}

const RefCase kCases[] = {
    {"IdrIntoEmptyList", 1, false, {Idr(0, 0)}, {}, 1},
    {"PAfterIdrListsIt", 1, false, {Idr(0, 0), P(1, 4, 5)}, {{0, 0, 0, 0, 0, 0}}, 2},
    {"SlidingWindowDropsTheIdr", 1, false, {Idr(0, 0), P(1, 4, 5), P(2, 8, 9)}, {{1, 0, 1, 4, 5, 0}}, 2},
    // The missing frames 3 and 4 go through the sliding window: the second one takes the IDR's place.
    {"FrameNumGapAddsNonExisting",
     4,
     true,
     {Idr(0, 0), P(1, 4, 4), P(2, 8, 8), P(5, 20, 20)},
     {{1, 0, 1, 4, 4, 0}, {2, 0, 2, 8, 8, 0}, {0x7F, 1, 0, 0, 0, 1}, {0x7F, 1, 0, 0, 0, 1}},
     4},
    // Operation 5 leaves its frame listed as frame_num 0, its counts less the smaller of the two.
    {"Mmco5MarksAllAndResetsFrameNumAndCounts",
     4,
     false,
     {Idr(0, 0), P(1, 4, 4),
      With(P(2, 9, 8),
           [](Pic& p) {
               p.adaptive = true, p.mmco = {{5, 0, 0, 0, 0}};
           }),
      With(P(1, 2, 2), [](Pic& p) { p.prevMmco5 = true; })},
     {{2, 0, 0, 1, 0, 0}},
     4},
    {"Mmco6MakesTheCurrentLongTerm",
     4,
     false,
     {Idr(0, 0),
      With(P(1, 4, 4),
           [](Pic& p) {
               p.adaptive = true, p.mmco = {{6, 0, 0, 2, 0}};
           }),
      P(2, 8, 8)},
     {{0, 0, 0, 0, 0, 0}, {1, 1, 2, 4, 4, 0}},
     3},
    {"Mmco1MarksByPicNum",
     4,
     false,
     {Idr(0, 0), P(1, 4, 4),
      With(P(2, 8, 8),
           [](Pic& p) {
               p.adaptive = true, p.mmco = {{1, 1, 0, 0, 0}};
           }),
      P(3, 12, 12)},
     {{1, 0, 1, 4, 4, 0}, {2, 0, 2, 8, 8, 0}},
     4},
    // Joined at a non-IDR picture: the frames filling the gap before it leave by the sliding
    // window like any other short-term frame.
    {"JoinedMidStreamStaysBounded", 2, true, JoinedMidStream(), {{17, 0, 27, 34, 34, 0}, {18, 0, 28, 36, 36, 0}}, 2},
    // Adaptive marking that marks nothing would keep more frames than num_ref_frames: the
    // oldest short-term frame makes room, as the sliding window would.
    {"SixteenEntriesAtMost", 16, false, NothingMarked(), SixteenListed(), 16},
    // Field pictures carrying pic_struct 3, one reference frame: each leaves when the next comes.
    {"PicStructFieldsGoBySlidingWindow",
     1,
     false,
     {FieldPicStruct3(Idr(10, 1)), FieldPicStruct3(P(1, 0, 5)), FieldPicStruct3(P(2, 20, 9)),
      FieldPicStruct3(P(3, 30, 30))},
     {{2, 0, 2, 20, 9, 0}},
     1},
    // Operations 1 and 3 name frames by PicNum (FrameNumWrap) once frame_num has wrapped.
    {"FrameNumWrapOperations1And3",
     3,
     false,
     AcrossTheWrap(),
     {{14, 1, 0, 28, 28, 0}, {17, 0, 1, 34, 34, 0}, {18, 0, 2, 36, 36, 0}},
     3,
     16},
    // LongTermFrameIdx 0 given again by operation 3 (picture 3), then by operation 6 (picture 4):
    // each frame that held it is no longer used for reference.
    {"LongTermFrameIdxReused",
     4,
     false,
     {Idr(0, 0), Mmco(P(1, 2, 2), {{{6, 0, 0, 0, 0}}}), P(2, 4, 4), Mmco(P(3, 6, 6), {{{3, 0, 0, 0, 0}}}),
      Mmco(P(4, 8, 8), {{{6, 0, 0, 0, 0}}}), P(5, 10, 10)},
     {{0, 0, 0, 0, 0, 0}, {3, 0, 3, 6, 6, 0}, {4, 1, 0, 8, 8, 0}},
     4},
    // I pictures that are not IDRs slide the window like P pictures.
    {"NonIdrIPicturesSlideTheWindow",
     2,
     false,
     {Idr(0, 0), With(P(1, 2, 2), [](Pic& p) { p.intra = true; }), With(P(2, 4, 4), [](Pic& p) { p.intra = true; }),
      P(3, 6, 6)},
     {{1, 0, 1, 2, 2, 0}, {2, 0, 2, 4, 4, 0}},
     2},
    // A full list with a long-term IDR (the smallest order count): only short-term frames leave.
    {"FullListKeepsLongTermFrames",
     3,
     false,
     {With(Idr(0, 0), [](Pic& p) { p.longTerm = true; }), With(P(1, 2, 2), [](Pic& p) { p.intra = true; }),
      With(P(2, 4, 4), [](Pic& p) { p.intra = true; }), With(P(3, 6, 6), [](Pic& p) { p.intra = true; }), P(4, 8, 8),
      P(5, 10, 10)},
     {{0, 1, 0, 0, 0, 0}, {3, 0, 3, 6, 6, 0}, {4, 0, 4, 8, 8, 0}},
     3},
    {"LongGapIsBounded", 0x7FFFFFFF, true, LongGap(), LongGapListed(), 16, 65536},
    {"CutAtAnIPictureNamesPicturesNeverDecoded",
     4,
     false,
     CutAtAnIPicture(),
     {{0, 0, 10, 48, 48, 0}, {2, 0, 12, 56, 56, 0}},
     3,
     16,
     3},
    {"BothFieldsOfAFrameNamedInOnePicture", 2, false, BothFieldsOfAFrameNamed(), {}, 3},
    // A seek: after Flush the I picture at frame_num 10 starts the list as it would at the start
    // of the stream, with the frames of the gap before it (not the frames decoded before Flush,
    // up to frame_num 9, from which 10 would follow without a gap).
    {"FlushStartsTheListAsTheStreamStart",
     4,
     true,
     {Idr(0, 0), P(1, 2, 2), P(2, 4, 4), P(3, 6, 6), P(4, 8, 8), P(5, 10, 10), P(6, 12, 12), P(7, 14, 14), P(8, 16, 16),
      P(9, 18, 18), With(P(10, 4, 4), [](Pic& p) { p.intra = p.flushed = true; }), P(11, 8, 8)},
     {{0x7F, 1, 0, 0, 0, 1}, {0x7F, 1, 0, 0, 0, 1}, {0x7F, 1, 0, 0, 0, 1}, {0, 0, 10, 4, 4, 0}},
     4},
};

class DecodeEngineRefList : public ::testing::TestWithParam<RefCase> {};

}  // namespace

TEST_P(DecodeEngineRefList, ListsAndBounds) {
    const RefCase& c = GetParam();
    vxr::test::TraceCapture trace(L"VXRDecodeEngineImpl", VXR_TRACE_WARNING);
    EnginePtr e = MakeEngine(5, 32);
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    size_t maxSize = 0;
    for (const Pic& p : c.pictures) {
        if (p.flushed) {
            ASSERT_EQ(VXR_OK, e->Flush());
        }
        std::memset(r->MMCOList, 0, sizeof(r->MMCOList));
        r->Sps.num_ref_frames = static_cast<uint32_t>(c.numRefFrames);
        r->Sps.gaps_in_frame_num_value_allowed_flag = c.gaps ? 1 : 0;
        r->MaxFrameNum = c.maxFrameNum;
        r->frame_num = p.frameNum;
        r->TopFieldOrderCnt = p.top;
        r->BottomFieldOrderCnt = p.bottom;
        r->IdrFlag = p.idr ? 1 : 0;
        r->IntraPicFlag = p.idr || p.intra ? 1 : 0;
        r->nal_ref_idc = p.refIdc;
        r->long_term_reference_flag = p.longTerm ? 1 : 0;
        r->adaptive_ref_pic_buffering_flag = p.adaptive ? 1 : 0;
        for (size_t k = 0; k < p.mmco.size(); ++k) {
            for (int j = 0; j < 5; ++j) r->MMCOList[k][j] = p.mmco[k][static_cast<size_t>(j)];
        }
        r->PrevPicHasMMCO5 = p.prevMmco5 ? 1 : 0;
        r->field_pic_flag = p.field != 0 ? 1 : 0;
        r->bottom_field_flag = p.field == 2 ? 1 : 0;
        r->pic_struct_present_flag = p.picStruct != 0 ? 1 : 0;
        r->pic_struct = p.picStruct;
        ASSERT_GE(e->Decode(5, r.get(), sizeof(H264ParsedData)), 0);
        maxSize = std::max(maxSize, e->RefFrames().size());
    }
    const DXVA_PicParams_H264& pp = e->BlockAt<DXVA_PicParams_H264>(vxrblock::kH264PicParams);
    // An entry is listed when it is used for reference or non-existing (a non-existing entry's
    // picture byte is 0xFF like that of an unused one).
    std::vector<Listed> listed;
    for (int i = 0; i < 16; ++i) {
        const uint32_t usedBits = (pp.UsedForReferenceFlags >> (2 * i)) & 3;
        const int32_t nonExisting = (pp.NonExistingFrameFlags >> i) & 1;
        if (usedBits == 0 && !nonExisting) {
            EXPECT_EQ(0xFF, pp.RefFrameList[i].bPicEntry);
            EXPECT_EQ(0, pp.FrameNumList[i]);
            EXPECT_EQ(0, pp.FieldOrderCntList[i][0]);
            continue;
        }
        EXPECT_EQ(3u, usedBits) << i;
        listed.push_back(Listed{pp.RefFrameList[i].Index7Bits, pp.RefFrameList[i].AssociatedFlag, pp.FrameNumList[i],
                                pp.FieldOrderCntList[i][0], pp.FieldOrderCntList[i][1], nonExisting});
    }
    EXPECT_EQ(c.lastListed, listed);
    EXPECT_LE(maxSize, c.maxListSize);
    EXPECT_EQ(c.neverDecoded, trace.Count(L"which was never decoded"));
    // The entries never run into the fields that follow them.
    EXPECT_EQ(c.pictures.back().top, pp.CurrFieldOrderCnt[0]);
    EXPECT_EQ(c.pictures.back().bottom, pp.CurrFieldOrderCnt[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeEngineRefList, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefCase>& i) { return std::string(i.param.name); });

// The record's frame_num of a picture with operation 5 is 0 after preparing it.
TEST(DecodeEngineRefListRecord, Mmco5WritesFrameNumBack) {
    EnginePtr e = MakeEngine(5, 8);
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    r->MaxFrameNum = 16;
    r->Sps.num_ref_frames = 2;
    r->nal_ref_idc = 1;
    r->frame_num = 3;
    r->adaptive_ref_pic_buffering_flag = 1;
    r->MMCOList[0][0] = 5;
    ASSERT_EQ(VXR_OK, e->PrepareParsedData(5, r.get(), sizeof(H264ParsedData), 0));
    EXPECT_EQ(0, r->frame_num);
    ASSERT_EQ(1u, e->RefFrames().size());
    EXPECT_EQ(0, e->RefFrames()[0].frameNum);
}

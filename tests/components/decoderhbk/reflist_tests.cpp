// The H.264 reference-frame list, from sequences of synthetic records: what the last picture's
// parameters list, and how large the list may grow.
#include <gtest/gtest.h>

#include <dxva.h>

#include <array>
#include <vector>

#include "h264/h264records.h"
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
    for (int32_t k = 0; k < 16; ++k) v.push_back(Listed{k, 0, k, 2 * k, 2 * k, 0});
    return v;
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
    {"FrameNumGapAddsNonExisting",
     4,
     true,
     {Idr(0, 0), P(1, 4, 4), P(2, 8, 8), P(5, 20, 20)},
     {{0, 0, 0, 0, 0, 0}, {1, 0, 1, 4, 4, 0}, {2, 0, 2, 8, 8, 0}, {0x7F, 1, 0, 0, 0, 1}, {0x7F, 1, 0, 0, 0, 1}},
     5},
    {"Mmco5MarksAllAndResetsFrameNum",
     4,
     false,
     {Idr(0, 0), P(1, 4, 4),
      With(P(2, 8, 8),
           [](Pic& p) {
               p.adaptive = true, p.mmco = {{5, 0, 0, 0, 0}};
           }),
      With(P(1, 2, 2), [](Pic& p) { p.prevMmco5 = true; })},
     {{2, 0, 0, 8, 8, 0}},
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
    // Joined at a non-IDR picture: the gap elements carry no usable count (they are evicted only
    // when nothing else is), yet the list stays within num_ref_frames + 1.
    {"JoinedMidStreamStaysBounded",
     2,
     true,
     JoinedMidStream(),
     {{0x7F, 1, 0, 0, 0, 1}, {0x7F, 1, 0, 0, 0, 1}, {18, 0, 28, 36, 36, 0}},
     3},
    // More references than the 16 entries can describe: the oldest 16 are listed.
    {"SixteenEntriesAtMost", 16, false, NothingMarked(), SixteenListed(), 17},
    // Field pictures carrying pic_struct 3 are evicted by their bottom count: the oldest (bottom 1) goes.
    {"PicStructFieldsEvictByBottomCount",
     1,
     false,
     {FieldPicStruct3(Idr(10, 1)), FieldPicStruct3(P(1, 0, 5)), FieldPicStruct3(P(2, 20, 9)),
      FieldPicStruct3(P(3, 30, 30))},
     {{1, 0, 1, 0, 5, 0}, {2, 0, 2, 20, 9, 0}},
     2},
};

class DecodeEngineRefList : public ::testing::TestWithParam<RefCase> {};

}  // namespace

TEST_P(DecodeEngineRefList, ListsAndBounds) {
    const RefCase& c = GetParam();
    EnginePtr e = MakeEngine(5, 32);
    std::unique_ptr<H264ParsedData> r = NewRecord<H264ParsedData>();
    size_t maxSize = 0;
    for (const Pic& p : c.pictures) {
        std::memset(r->MMCOList, 0, sizeof(r->MMCOList));
        r->Sps.num_ref_frames = static_cast<uint32_t>(c.numRefFrames);
        r->Sps.gaps_in_frame_num_value_allowed_flag = c.gaps ? 1 : 0;
        r->MaxFrameNum = 64;
        r->frame_num = p.frameNum;
        r->TopFieldOrderCnt = p.top;
        r->BottomFieldOrderCnt = p.bottom;
        r->IdrFlag = p.idr ? 1 : 0;
        r->IntraPicFlag = p.idr ? 1 : 0;
        r->nal_ref_idc = p.refIdc;
        r->long_term_reference_flag = 0;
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

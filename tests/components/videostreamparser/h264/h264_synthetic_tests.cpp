// Streams built bit by bit for what no encoder makes here: parameter-set corner cases, out-of-range
// values, weights, marking operations, picture order count types 0/1/2, fields, picture
// boundaries, SEI messages, the DPB size and multiview.
#include <gtest/gtest.h>

#include "support/tracecapture.h"
#include "h264/h264scaling.h"
#include "h264testutil.h"

using namespace vxr::test;

namespace {

// Bundles one sequence set and one picture set so a test can edit fields and then build units from
// them. Slices made by Slice keep pointers to these two members, so the Stream must outlive those
// slice parameters. Any edit to sps or pps made before MakeSlice is still seen by the slice.
struct Stream {
    SpsParams sps;
    PpsParams pps;
    SliceParams Slice(int nalType = 5, uint32_t sliceType = 7) const {
        SliceParams s;
        s.sps = &sps;
        s.pps = &pps;
        s.nalType = nalType;
        s.sliceType = sliceType;
        return s;
    }
    // Sequence set first, then picture set, in the order a stream normally carries them.
    std::vector<Bytes> Headers() const { return {MakeSps(sps), MakePps(pps)}; }
};

// Frames the units with start codes into one byte stream for Feed or Call.
Bytes Join(std::vector<Bytes> units) { return AnnexB(units); }

// Takes the first list by value so the caller's vector is left unchanged, and returns a followed
// by b.
std::vector<Bytes> Cat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(H264ParameterSets, BaselineDefaultsAndUnsupportedProfile) {
    Stream st;
    st.sps.profile = 66;
    st.sps.id = 3;
    st.sps.numRefFrames = 16;  // the largest the standard allows
    SpsParams bad = st.sps;
    // Same id 3 as the accepted set, so a profile-83 set that was wrongly stored would overwrite
    // it and show pic_width_in_mbs_minus1 8 instead of 3.
    bad.profile = 83;
    bad.widthMbs = 9;
    Harness h;
    // Both sets go in one Feed: the first is stored and the second rejected.
    h.Feed(Join({MakeSps(st.sps), MakeSps(bad)}));
    const H264SPSRecord& sps = h.core.Sps(3);
    EXPECT_EQ(1u, sps.Valid);
    EXPECT_EQ(66u, sps.profile_idc);
    // Profile 66 carries no chroma format or bit depth, so the record holds 4:2:0 (1) and depth
    // offset 0. With no VUI, matrix_coefficients holds 2.
    EXPECT_EQ(1u, sps.chroma_format_idc);
    EXPECT_EQ(0u, sps.bit_depth_luma_minus8);
    EXPECT_EQ(2u, sps.matrix_coefficients);
    EXPECT_EQ(16u, sps.num_ref_frames);
    EXPECT_EQ(3u, sps.pic_width_in_mbs_minus1);  // the profile-83 set did not replace it
}

TEST(H264ParameterSets, ShortPpsTakesSecondChromaOffsetFromFirst) {
    Stream st;
    // The set is not extended, so second_chroma_qp_index_offset is absent and must be taken from
    // chroma_qp_index_offset, -3 here.
    st.pps.chromaQpOffset = -3;
    Harness h;
    h.Feed(Join(st.Headers()));
    EXPECT_EQ(-3, h.core.Pps(0).second_chroma_qp_index_offset);
    EXPECT_EQ(0u, h.core.Pps(0).transform_8x8_mode_flag);
    // No slice was fed, so parameter sets alone yield no picture.
    EXPECT_EQ(h.pictures.size(), 0u);
}

TEST(H264ParameterSets, ScalingListsUseDefaultRepeatAndFallBack) {
    Stream st;
    st.sps.profile = 100;
    st.sps.scalingMatrix = true;
    // SPS: list 0 uses the default (first delta gives 0); list 3 ends early and repeats 20;
    // list 6 (8x8 intra) present with a flat 12.
    st.sps.scalingDeltas[0] = {-8};
    // Deltas start from 8. List 0 gets 8 - 8 = 0 on its first entry, which selects the default.
    // List 3 gets 8 + 12 = 20, then 20 - 20 = 0 ends it, and the last value 20 fills the remaining
    // entries.
    st.sps.scalingDeltas[3] = {12, -20};
    st.sps.scalingDeltas[6] = {4, 0, 0};
    std::vector<int32_t> flat12(64, 0);
    flat12[0] = 4;
    // The delta 4 gives 8 + 4 = 12, and the 63 zero deltas keep 12 across all 64 entries of list
    // 6.
    st.sps.scalingDeltas[6] = flat12;
    // PPS: list 0 explicit, lists 1, 2 absent (rule A: copies of list 0), lists 3, 6, 7 absent
    // (rule B: the sequence-level lists stay).
    st.pps.extended = true;
    // transform8x8 lets the picture set carry 8x8 lists as well as the six 4x4 lists.
    st.pps.transform8x8 = true;
    st.pps.scalingMatrix = true;
    std::vector<int32_t> seven(16, 0);
    // 8 - 1 = 7, and the zero deltas keep 7 across all 16 entries.
    seven[0] = -1;
    st.pps.scalingDeltas[0] = seven;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(st.Slice())})));
    const H264SPSRecord& sps = h.core.Sps(0);
    // A first value of 0 marks list 0 as the default matrix rather than a flat list.
    EXPECT_EQ(1u, sps.UseDefaultScalingMatrix4x4Flag[0]);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(k == 0 ? 20 : 20, sps.ScalingList4x4[3][k]) << k;
    ASSERT_EQ(1u, h.pictures.size());
    const H264ParsedData& rec = h.pictures[0]->head;
    for (int k = 0; k < 16; ++k) {
        // Picture list 0 was sent explicitly and replaces the sequence-level default.
        EXPECT_EQ(7, rec.ScalingList4x4[0][k]);
        EXPECT_EQ(7, rec.ScalingList4x4[1][k]);  // rule A
        EXPECT_EQ(7, rec.ScalingList4x4[2][k]);
        EXPECT_EQ(20, rec.ScalingList4x4[3][k]);  // rule B: the sequence list
        EXPECT_EQ(20, rec.ScalingList4x4[4][k]);  // rule A from list 3
    }
    // 8x8 index 0 falls back to sequence list 6 (flat 12). Index 1 is absent in both sets and ends
    // as the default inter table.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(12, rec.ScalingList8x8[0][k]);                   // rule B
        EXPECT_EQ(kDefault8x8Inter[k], rec.ScalingList8x8[1][k]);  // absent at both levels
    }
    // Without a sequence matrix an absent picture list 0 takes the default.
    Stream plain;
    // With no sequence matrix, picture-level fall-back rule A starts from the standard default
    // tables, not from sequence lists.
    plain.sps.profile = 100;
    plain.pps.extended = true;
    plain.pps.scalingMatrix = true;
    plain.pps.scalingDeltas[1] = seven;
    Harness h2;
    h2.Feed(Join(Cat(plain.Headers(), {MakeSlice(plain.Slice())})));
    ASSERT_EQ(1u, h2.pictures.size());
    for (int k = 0; k < 16; ++k) {
        // List 0 is absent at picture level and takes the default intra table. List 1 is the
        // explicit 7. List 3 is absent and takes the default inter table.
        EXPECT_EQ(kDefault4x4Intra[k], h2.pictures[0]->head.ScalingList4x4[0][k]);
        EXPECT_EQ(7, h2.pictures[0]->head.ScalingList4x4[1][k]);
        EXPECT_EQ(kDefault4x4Inter[k], h2.pictures[0]->head.ScalingList4x4[3][k]);
    }
}

TEST(H264ParameterSets, SubsetSpsKeepsItsOwnTable) {
    Stream st;
    SpsParams subset = st.sps;
    // Profile 128, sent with 15 as the unit type, goes to the subset table. Sps(0) therefore keeps
    // profile 77 while SubsetSps(0) holds the view fields.
    subset.profile = 128;
    subset.widthMbs = 8;
    Harness h;
    h.Feed(Join({MakeSps(st.sps), MakeSps(subset, 15), MakePps(st.pps), MakeSlice(st.Slice())}));
    EXPECT_EQ(77u, h.core.Sps(0).profile_idc);
    EXPECT_EQ(128u, h.core.SubsetSps(0).profile_idc);
    EXPECT_EQ(1u, h.core.SubsetSps(0).num_views_minus_1);
    EXPECT_EQ(1u, h.core.SubsetSps(0).num_anchor_refs_l0[1]);
    EXPECT_EQ(0u, h.core.SubsetSps(0).anchor_refs_l0[1][0]);
    EXPECT_EQ(1u, h.core.SubsetSps(0).applicable_op_num_views_minus1[0][0]);
    ASSERT_EQ(1u, h.pictures.size());
    EXPECT_EQ(77u, h.pictures[0]->head.Sps.profile_idc);  // the base view keeps its own set
    // The subset set asks for 8 macroblocks, but the width is 4 x 16 = 64 from the base set that
    // the slice uses.
    EXPECT_EQ(64, h.core.GetWidth());

    // Seventeen views do not fit the set's view tables: the subset set is dropped.
    SpsParams many = subset;
    many.numViewsMinus1 = 16;
    // Created before the harness so it records the parser's Error trace.
    vxr::test::TraceCapture trace;
    Harness h2;
    h2.Feed(Join({MakeSps(many, 15)}));
    // numViewsMinus1 16 means 17 views. The set is not stored, and exactly one error is counted.
    EXPECT_EQ(0u, h2.core.SubsetSps(0).Valid);
    EXPECT_EQ(1u, h2.core.ErrorCount()) << h2.core.LastError();
    EXPECT_EQ(1u, trace.Errors(L"H264Parser"));
}

// A set rewritten under the same id between two pictures: each record carries the set its
// slices were read with, though the active set stays the same table entry.
TEST(H264ParameterSets, SetRewrittenBetweenPicturesReachesTheNextRecord) {
    Stream st;
    SpsParams changed = st.sps;
    // The default num_ref_frames is 2, as picture 0 shows. The rewrite under id 0 raises it to 4.
    changed.numRefFrames = 4;
    SliceParams second = st.Slice();
    // Second slice of the first picture, starting at macroblock 4.
    second.firstMb = 4;
    // A P slice (type 5, non-IDR) with frame_num 1 and lsb 2. It is fed twice, each behind its own
    // delimiter, so both later records come after the rewrite.
    SliceParams next = st.Slice(1, 5);
    next.frameNum = 1;
    next.pocLsb = 2;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(st.Slice()), MakeSlice(second), Aud(), MakeSps(changed), MakeSlice(next),
                                   Aud(), MakeSlice(next)})));
    ASSERT_EQ(3u, h.pictures.size());
    // Picture 0 was complete before the new set arrived, so it keeps 2 references.
    EXPECT_EQ(2u, h.pictures[0]->head.Sps.num_ref_frames);
    EXPECT_EQ(4u, h.pictures[1]->head.Sps.num_ref_frames);
    EXPECT_EQ(4u, h.pictures[2]->head.Sps.num_ref_frames);
}

TEST(H264ParameterSets, SliceGroupMapStaysWithParserAndCopiesHoldZero) {
    Stream st;
    // Three slice groups with map type 6, an explicit map carried in the picture set.
    st.pps.sliceGroupsMinus1 = 2;
    st.pps.sliceGroupMapType = 6;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(st.Slice())})));
    // The parser keeps the map per picture set. num_slice_group_map_units_minus1 3 gives its four
    // entries.
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 0}), h.core.SliceGroupMap(0));
    // Both the table copy and the record copy hold slice_group_id 0 rather than the map.
    EXPECT_EQ(0u, h.core.Pps(0).slice_group_id);
    ASSERT_EQ(1u, h.pictures.size());
    EXPECT_EQ(0u, h.pictures[0]->head.Pps.slice_group_id);
    EXPECT_EQ(3u, h.pictures[0]->head.Pps.num_slice_group_map_units_minus1);
}

// Values beyond what H.264 allows (and the tables hold) drop the unit with an Error trace.
TEST(H264ParameterSets, OutOfRangeValuesDropTheUnit) {
    // Each case is one unit fed alone. sps selects which table must show entry 0 invalid.
    struct Case {
        const char* name;
        Bytes unit;
        bool sps;
    };
    std::vector<Case> cases;
    // Builds a sequence-set unit from hand-written bits, for fields that need a layout of their
    // own.
    auto spsWith = [](std::function<void(vxr::test::BitWriter&)> body) {
        vxr::test::BitWriter w;
        body(w);
        return Nal(3, 7, w);
    };
    {
        SpsParams p;
        // Sequence set ids run 0 to 31.
        p.id = 32;
        cases.push_back({"sps id 32", MakeSps(p), true});
    }
    {
        SpsParams p;
        p.pocType = 1;
        // 256 cycle offsets, while num_ref_frames_in_pic_order_cnt_cycle is at most 255.
        p.refFrameOffsets.assign(256, 1);
        cases.push_back({"poc cycle 256", MakeSps(p), true});
    }
    {
        SpsParams p;
        // log2_max_frame_num runs from 4 to 16.
        p.log2MaxFrameNum = 17;
        cases.push_back({"log2_max_frame_num 17", MakeSps(p), true});
    }
    // 17 is one past the limit of 16. 0x7FFFFFFF checks a value at the top of the signed 32-bit
    // range.
    for (uint32_t refs : {17u, 0x7FFFFFFFu}) {
        SpsParams p;
        p.numRefFrames = refs;
        cases.push_back({refs == 17 ? "num_ref_frames 17" : "num_ref_frames 2^31-1", MakeSps(p), true});
    }
    {
        SpsParams p;
        // 4000 macroblocks would be 64,000 samples wide.
        p.widthMbs = 4000;
        cases.push_back({"width", MakeSps(p), true});
    }
    {
        SpsParams p;
        // 40 crop units at 2 samples each are 80 samples, more than the 64 by 48 picture in either
        // direction.
        p.crop[1] = 40;
        cases.push_back({"crop beyond picture", MakeSps(p), true});
    }
    // cpb_cnt_minus1 may be at most 31. The bits below are profile 77, constraint byte 0 and level
    // 30, then sps id 0, log2_max_frame_num_minus4 0, picture order type 0, lsb size minus 4 of 2,
    // one reference frame, no gaps, width minus 1 of 3 and height minus 1 of 2.
    cases.push_back({"cpb_cnt 33", spsWith([](vxr::test::BitWriter& w) {
                         w.Bits(77, 8).Bits(0, 8).Bits(30, 8).UE(0).UE(0).UE(0).UE(2).UE(1).Flag(false).UE(3).UE(2);
                         w.Flag(true).Flag(true).Flag(false).Flag(true);  // frame only, 8x8, no crop, VUI
                         // No aspect ratio, overscan, video signal, chroma location or timing
                         // information.
                         w.Flag(false).Flag(false).Flag(false).Flag(false).Flag(false);
                         w.Flag(true).UE(32);  // NAL HRD with 33 CPBs
                     }),
                     true});
    cases.push_back({"32 leading zeros", spsWith([](vxr::test::BitWriter& w) {
                         // After the level byte the sps id starts with 32 zero bits, more leading
                         // zeros than an Exp-Golomb value read into 32 bits can carry.
                         w.Bits(77, 8).Bits(0, 8).Bits(30, 8).Bits(0, 32).Bits(1, 1).Bits(0, 8);
                     }),
                     true});
    {
        PpsParams p;
        // Picture set ids run 0 to 255.
        p.id = 256;
        cases.push_back({"pps id 256", MakePps(p), false});
    }
    {
        PpsParams p;
        // At most 8 slice groups are allowed.
        p.sliceGroupsMinus1 = 8;
        cases.push_back({"9 slice groups", MakePps(p), false});
    }
    {
        PpsParams p;
        p.refL0 = 33;
        cases.push_back({"33 references", MakePps(p), false});
    }
    // Each case gets its own capture and harness, so the counts of one belong to that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxr::test::TraceCapture trace;
        Harness h;
        h.Feed(Join({c.unit}));
        // The other cases use id 0, so an invalid entry 0 shows the unit was not stored. For the
        // id cases nothing else was fed.
        EXPECT_EQ(0u, c.sps ? h.core.Sps(0).Valid : h.core.Pps(0).Valid);
        EXPECT_EQ(1u, h.core.ErrorCount()) << h.core.LastError();
        EXPECT_EQ(1u, trace.Errors(L"H264Parser"));
    }
}

TEST(H264SliceHeader, SliceTypeIntraProfileDeblockingAndQp) {
    Stream st;
    // Profile 110 with constraint_set3 is an intra-only profile. The test expects deblocking
    // reported as disabled with zero offsets, although the slice writes idc 0, alpha 2 and beta
    // -1.
    st.sps.profile = 110;
    st.sps.constraintSet3 = true;
    SliceParams s = st.Slice(5, 7);
    s.deblockIdc = 0;
    s.alpha = 2;
    s.beta = -1;
    // The start QP is 26 here, so 26 + 26 = 52, one past the maximum of 51.
    s.qpDelta = 26;  // QP 52
    vxr::test::TraceCapture trace;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(s)})));
    ASSERT_EQ(1u, h.pictures.size());
    const H264ParsedSlice& e = h.pictures[0]->slices[0];
    // slice_type 7 is stored as 7 - 5 = 2.
    EXPECT_EQ(2, e.slice_type);
    EXPECT_EQ(1, e.disable_deblocking_filter_idc);
    EXPECT_EQ(0, e.slice_alpha_c0_offset);
    EXPECT_EQ(0, e.slice_beta_offset);
    // The out-of-range QP is kept and only traced. The picture is still produced.
    EXPECT_EQ(52, e.SliceQPY);
    EXPECT_EQ(1, h.pictures[0]->head.IntraPicFlag);
    EXPECT_EQ(1u, trace.Count(L"slice_qp_delta makes slice_qp_y out of range qp=52"));
}

TEST(H264SliceHeader, OutOfRangeValuesDropTheSlice) {
    struct Case {
        const char* name;
        std::function<void(Stream&, SliceParams&)> change;
    };
    const Case cases[] = {
        {"slice_type 10", [](Stream&, SliceParams& s) { s.sliceType = 10; }},
        {"pic_parameter_set_id 256", [](Stream&, SliceParams& s) { s.ppsId = 256; }},
        {"33 active references",
         [](Stream&, SliceParams& s) {
             // The override flag makes the slice carry its own reference count, here 33.
             s.overrideRefs = true;
             s.refsL0 = 33;
         }},
        {"weight denominator 8",
         [](Stream& st, SliceParams& s) {
             // Weights need the picture set's flag. The edit reaches bad through the pointer Slice
             // stored to st.pps.
             st.pps.weighted = true;
             // luma_log2_weight_denom runs 0 to 7.
             s.lumaDenom = 8;
             s.lumaWeights = {{0, 0, 0}};
         }},
        {"marking operation 7",
         [](Stream&, SliceParams& s) {
             // Operations run 0 to 6, and the trailing 0 ends the list.
             s.mmco = {{7}, {0}};
         }},
        {"alpha offset 7", [](Stream&, SliceParams& s) { s.alpha = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream st;
        // Built before change runs, yet edits to st still apply through the stored pointers.
        SliceParams bad = st.Slice(1, 5);
        bad.frameNum = 1;
        bad.pocLsb = 2;
        c.change(st, bad);
        vxr::test::TraceCapture trace;
        Harness h;
        // A valid IDR comes first, so the bad P slice is the only source of the one error.
        h.Feed(Join(Cat(st.Headers(), {MakeSlice(st.Slice(5, 7)), Aud(), MakeSlice(bad)})));
        EXPECT_EQ(1u, h.pictures.size());  // the IDR picture only
        EXPECT_EQ(1u, h.core.ErrorCount()) << h.core.LastError();
        EXPECT_EQ(1u, trace.Errors(L"H264Parser"));
    }
}

TEST(H264SliceHeader, EveryWeightedIndexKeepsItsWeights) {
    Stream st;
    st.pps.weighted = true;
    // Two reference indices, so the weight tables read below cover indices 0 and 1.
    st.pps.refL0 = 2;
    SliceParams idr = st.Slice(5, 7);
    SliceParams p = st.Slice(1, 5);
    p.frameNum = 1;
    p.pocLsb = 2;
    p.lumaDenom = 5;
    // Each entry is flag, weight and offset, as the checks below bear out. Index 1 is unweighted.
    p.lumaWeights = {{1, 40, -3}, {0, 0, 0}};
    SliceParams p2 = p;
    p2.frameNum = 2;
    p2.pocLsb = 4;
    p2.lumaWeights = {{0, 0, 0}, {1, 20, 7}};  // only the last index weighted
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(idr), Aud(), MakeSlice(p), Aud(), MakeSlice(p2)})));
    ASSERT_EQ(3u, h.pictures.size());
    const H264ParsedSlice& a = h.pictures[1]->slices[0];
    EXPECT_EQ(1, a.luma_weight_flag_l0);  // set because index 0 is weighted
    EXPECT_EQ(40, a.LumaWeights[0][0][0]);
    EXPECT_EQ(-3, a.LumaWeights[0][0][1]);
    EXPECT_EQ(32, a.LumaWeights[1][0][0]);  // the inferred 2^5
    EXPECT_EQ(0, a.LumaWeights[1][0][1]);
    EXPECT_EQ(0, a.chroma_weight_flag_l0);
    EXPECT_EQ(1, a.ChromaWeights[0][0][0][0]);  // 2^0 for the chroma denominator 0
    // Only index 1 is weighted in this slice, yet the flag still reads 1 and index 0 gets the
    // inferred 32.
    const H264ParsedSlice& b = h.pictures[2]->slices[0];
    EXPECT_EQ(1, b.luma_weight_flag_l0);
    EXPECT_EQ(32, b.LumaWeights[0][0][0]);
    EXPECT_EQ(20, b.LumaWeights[1][0][0]);
    EXPECT_EQ(7, b.LumaWeights[1][0][1]);
    // Every one of the 4607 Reserved entries stays zero.
    for (int i = 0; i < 4607; ++i) ASSERT_EQ(0, b.Reserved[i]);

    // Separate colour planes have no chroma weights: the rest of the header stays in step.
    Stream planes;
    // Profile 244, 4:4:4 and separate planes make ChromaArrayType 0, so pred_weight_table has no
    // chroma part.
    planes.sps.profile = 244;
    planes.sps.chroma = 3;
    planes.sps.separatePlanes = true;
    planes.pps.weighted = true;
    SliceParams pp = planes.Slice(1, 5);
    pp.frameNum = 1;
    pp.pocLsb = 2;
    pp.lumaDenom = 2;
    pp.lumaWeights = {{1, 5, -1}};
    pp.qpDelta = 3;
    Harness hp;
    hp.Feed(Join(Cat(planes.Headers(), {MakeSlice(planes.Slice(5, 7)), Aud(), MakeSlice(pp)})));
    ASSERT_EQ(2u, hp.pictures.size());
    const H264ParsedSlice& c = hp.pictures[1]->slices[0];
    EXPECT_EQ(5, c.LumaWeights[0][0][0]);
    EXPECT_EQ(-1, c.LumaWeights[0][0][1]);
    EXPECT_EQ(0, c.chroma_weight_flag_l0);
    // 26 + 3 = 29. slice_qp_delta follows the weight table, so this value shows the reader stayed
    // aligned past it.
    EXPECT_EQ(29, c.SliceQPY);
    EXPECT_EQ(0u, hp.core.ErrorCount()) << hp.core.LastError();
}

TEST(H264SliceHeader, MemoryManagementOperations) {
    Stream st;
    SliceParams idr = st.Slice(5, 7);
    SliceParams p = st.Slice(1, 5);
    p.frameNum = 1;
    p.pocLsb = 2;
    // Operation 1 with difference 4, operation 2 with long-term number 3, then 0 to end the list.
    p.mmco = {{1, 4}, {2, 3}, {0}};
    SliceParams nonRef = st.Slice(1, 5);
    // nal_ref_idc 0: the slice carries no marking syntax.
    nonRef.refIdc = 0;
    nonRef.frameNum = 2;
    nonRef.pocLsb = 4;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(idr), Aud(), MakeSlice(p), Aud(), MakeSlice(nonRef)})));
    ASSERT_EQ(3u, h.pictures.size());
    const Picture& pic = *h.pictures[1];
    EXPECT_EQ(1, pic.head.adaptive_ref_pic_buffering_flag);
    // Operation in column 0, the difference in column 1, the long-term picture number in column 2;
    // unused columns stay 0.
    const int32_t expected[3][5] = {{1, 4, 0, 0, 0}, {2, 0, 3, 0, 0}, {0, 0, 0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) EXPECT_EQ(expected[i][j], pic.mmco[i][j]) << i << "," << j;
    }
    // A non-reference picture keeps the list of the last reference slice, without the flag.
    EXPECT_EQ(0, h.pictures[2]->head.adaptive_ref_pic_buffering_flag);
    EXPECT_EQ(1, h.pictures[2]->mmco[0][0]);

    // Twenty operations do not fit the list: the slice is dropped.
    SliceParams many = p;
    // Twenty operations plus the end mark.
    many.mmco.assign(20, {1, 0});
    many.mmco.push_back({0});
    Harness h2;
    h2.Feed(Join(Cat(st.Headers(), {MakeSlice(idr), Aud(), MakeSlice(many)})));
    // Only the IDR picture remains, and one error counts the dropped slice.
    EXPECT_EQ(1u, h2.pictures.size());
    EXPECT_EQ(1u, h2.core.ErrorCount());
}

TEST(H264SliceHeader, MmcoFiveResetsPictureOrderCount) {
    Stream st;
    // MaxPicOrderCntLsb is 2^4 = 16.
    st.sps.log2MaxPocLsb = 4;
    // lsb 6, 12, then 2 with operation 5: counts 6, 12 and 18 (past MaxPicOrderCntLsb).
    std::vector<Bytes> units = st.Headers();
    units.push_back(MakeSlice(st.Slice(5, 7)));
    // 6 and 12 follow the IDR's 0. Then 2 after 12 drops by 10, at least half of 16, so the msb
    // rises to 16 and the count is 18.
    const uint32_t lsbs[] = {6, 12, 2};
    for (uint32_t k = 0; k < 3; ++k) {
        SliceParams p = st.Slice(1, 5);
        p.frameNum = k + 1;
        p.pocLsb = lsbs[k];
        if (k == 2) p.mmco = {{5}, {0}};
        units.push_back(Aud());
        units.push_back(MakeSlice(p));
    }
    SliceParams next = st.Slice(1, 5);
    // frame_num restarts after operation 5, so the next picture uses 1.
    next.frameNum = 1;
    next.pocLsb = 2;
    units.push_back(Aud());
    units.push_back(MakeSlice(next));
    Harness h;
    h.Feed(Join(units));
    ASSERT_EQ(5u, h.pictures.size());
    // The flag is set on the picture after the one that carried operation 5.
    EXPECT_EQ(0, h.pictures[3]->head.PrevPicHasMMCO5);
    EXPECT_EQ(1, h.pictures[4]->head.PrevPicHasMMCO5);
    // The picture that carries operation 5 still reports its count before the reset.
    EXPECT_EQ(18, h.pictures[3]->head.TopFieldOrderCnt);
    // After operation 5 the counter restarts from that picture's count less its own, 0: msb 0
    // and no wrap (against 18 the lsb 2 would have given 18 again).
    EXPECT_EQ(2, h.pictures[4]->head.TopFieldOrderCnt);
}

TEST(H264PictureOrderCount, TypeZeroWrapsItsLsb) {
    Stream st;
    st.sps.log2MaxPocLsb = 4;
    std::vector<Bytes> units = st.Headers();
    units.push_back(MakeSlice(st.Slice(5, 7)));
    // 8 and 14 climb. 4 after 14 drops by 10, at least 8, so the msb becomes 16 and the count 20.
    // 12 after 4 rises by 8, not more than 8, so the msb stays 16 and the count is 28.
    const uint32_t lsbs[] = {8, 14, 4, 12};
    for (uint32_t i = 0; i < 4; ++i) {
        SliceParams s = st.Slice(1, 5);
        s.frameNum = i + 1;
        s.pocLsb = lsbs[i];
        units.push_back(Aud());
        units.push_back(MakeSlice(s));
    }
    Harness h;
    h.Feed(Join(units));
    ASSERT_EQ(5u, h.pictures.size());
    const int32_t expected[] = {0, 8, 14, 20, 28};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(expected[i], h.pictures[i]->head.TopFieldOrderCnt) << i;
}

TEST(H264PictureOrderCount, TypeOneFromTheReferenceCycle) {
    Stream st;
    st.sps.pocType = 1;
    // One reference frame per cycle with offset 2. Non-reference pictures add -1, and bottom
    // fields sit 3 after top.
    st.sps.refFrameOffsets = {2};
    st.sps.offsetNonRef = -1;
    st.sps.offsetTopBottom = 3;
    SliceParams idr = st.Slice(5, 7);
    idr.deltaPoc[0] = 4;  // an IDR picture's delta counts too
    SliceParams p = st.Slice(1, 5);
    p.frameNum = 1;
    SliceParams b = st.Slice(1, 6);
    b.refIdc = 0;
    b.frameNum = 2;
    b.deltaPoc[0] = 0;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(idr), Aud(), MakeSlice(p), Aud(), MakeSlice(b)})));
    ASSERT_EQ(3u, h.pictures.size());
    // IDR: expected count 0, top 0 + 4 = 4, bottom 4 + 3 + 0 = 7.
    EXPECT_EQ(4, h.pictures[0]->head.TopFieldOrderCnt);
    EXPECT_EQ(7, h.pictures[0]->head.BottomFieldOrderCnt);
    // frame_num 1 gives absolute frame 1, cycle 0 and position 0. The expected count is 0 x 2 + 2
    // = 2, and a zero delta keeps it.
    EXPECT_EQ(2, h.pictures[1]->head.TopFieldOrderCnt);
    EXPECT_EQ(1, h.pictures[2]->head.TopFieldOrderCnt);  // (2 - 1) cycle position, minus 1 non-ref
    // For the non-reference frame_num 2, the absolute frame is 2 - 1 = 1 and the expected count 2.
    // Adding -1 gives top 1, and bottom is 1 + 3 = 4.
    EXPECT_EQ(4, h.pictures[2]->head.BottomFieldOrderCnt);
}

TEST(H264PictureOrderCount, TypeTwoAndFieldPictures) {
    Stream st;
    st.sps.pocType = 2;
    SliceParams idr = st.Slice(5, 7);
    SliceParams nonRef = st.Slice(1, 5);
    nonRef.refIdc = 0;
    nonRef.frameNum = 3;
    Harness h;
    // No delimiter. The non-IDR slice after the IDR slice still starts a new picture.
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(idr), MakeSlice(nonRef)})));
    ASSERT_EQ(2u, h.pictures.size());  // two access units without a delimiter
    // Type 2 gives a non-reference picture 2 x frame_num - 1 = 2 x 3 - 1 = 5.
    EXPECT_EQ(5, h.pictures[1]->head.TopFieldOrderCnt);

    Stream fields;
    // Field coding allowed, so height counts map units of two macroblock rows.
    fields.sps.frameMbsOnly = false;
    SliceParams top = fields.Slice(5, 7);
    top.field = true;
    top.pocLsb = 0;
    // Copied from the top field but made a non-IDR bottom field with lsb 1. It becomes a record of
    // its own.
    SliceParams bottom = top;
    bottom.nalType = 1;
    bottom.bottom = true;
    bottom.pocLsb = 1;
    Harness hf;
    hf.Feed(Join(Cat(fields.Headers(), {MakeSlice(top), MakeSlice(bottom)})));
    ASSERT_EQ(2u, hf.pictures.size());
    EXPECT_EQ(1, hf.pictures[0]->head.field_pic_flag);
    EXPECT_EQ(0, hf.pictures[0]->head.bottom_field_flag);
    EXPECT_EQ(0, hf.pictures[0]->head.TopFieldOrderCnt);
    EXPECT_EQ(1, hf.pictures[1]->head.bottom_field_flag);
    EXPECT_EQ(1, hf.pictures[1]->head.BottomFieldOrderCnt);
    EXPECT_EQ(96, hf.core.GetHeight());  // 2 x 3 map units x 16

    // Cropping of an interlaced 4:2:0 stream counts bottom offsets in units of 2 x 2 rows.
    Stream cropped = fields;
    // Left crop of 1 unit and bottom crop of 2 units. Interlaced 4:2:0 crops 2 columns and 2 x 2 =
    // 4 rows per unit.
    cropped.sps.crop[0] = 1;
    cropped.sps.crop[3] = 2;
    Harness hc;
    hc.Feed(Join(Cat(cropped.Headers(), {MakeSlice(top)})));
    ASSERT_EQ(1u, hc.pictures.size());
    // 1 x 2 = 2 columns.
    EXPECT_EQ(2, hc.pictures[0]->head.CropLeft);
    EXPECT_EQ(0, hc.pictures[0]->head.CropTop);
    // CropRight and CropBottom hold edges: 64 with no right crop, and 96 - 2 x 4 = 88 at the
    // bottom.
    EXPECT_EQ(64, hc.pictures[0]->head.CropRight);
    EXPECT_EQ(96 - 2 * 2 * 2, hc.pictures[0]->head.CropBottom);
}

TEST(H264PictureOrderCount, IdrWithFrameNumIsReported) {
    Stream st;
    st.sps.pocType = 2;
    SliceParams idr = st.Slice(5, 7);
    // An IDR picture must have frame_num 0.
    idr.frameNum = 1;
    vxr::test::TraceCapture trace;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(idr)})));
    ASSERT_EQ(1u, h.pictures.size());
    // The picture is still produced with count 0. Only LastError and an Error trace from the
    // utility code mark it.
    EXPECT_EQ(0, h.pictures[0]->head.TopFieldOrderCnt);
    EXPECT_EQ("frame_num not equal to zero in IDR picture", h.core.LastError());
    EXPECT_EQ(1u, trace.Errors(L"h264parser_util"));
}

TEST(H264Pictures, BoundariesAtDelimiterNewPictureAndEndOfData) {
    Stream st;
    SliceParams s0 = st.Slice(5, 7);
    SliceParams s1 = s0;
    s1.firstMb = 4;
    SliceParams s2 = s0;
    s2.firstMb = 8;
    vxr::test::BitWriter sei;
    // SEI payload type 5 with a 17-byte body. It must neither end nor split the picture.
    sei.Bits(5, 8).Bits(17, 8);
    for (int i = 0; i < 17; ++i) sei.Bits(0xAB, 8);
    // AUD, SPS, PPS, SEI, three slices: one picture of three slices at the end of the data.
    Harness h;
    h.Feed(
        Join({Aud(), MakeSps(st.sps), MakePps(st.pps), Nal(0, 6, sei), MakeSlice(s0), MakeSlice(s1), MakeSlice(s2)}));
    ASSERT_EQ(1u, h.pictures.size());
    EXPECT_EQ(3, h.pictures[0]->head.SliceCount);
    EXPECT_EQ(VXR_OK, h.pictures[0]->result);
    // Slices keep their order: the third starts at macroblock 8.
    EXPECT_EQ(8, h.pictures[0]->slices[2].first_mb_in_slice);

    // Two access units each behind a delimiter: REPEAT, then OK.
    SliceParams p = st.Slice(1, 5);
    p.frameNum = 1;
    p.pocLsb = 2;
    Harness h2;
    const Bytes data = Join(Cat(st.Headers(), {Aud(), MakeSlice(s0), MakeSlice(s1), Aud(), MakeSlice(p)}));
    // REPEAT hands back the first picture and signals another is ready. The later calls pass no
    // data and drain it, then EOF follows.
    EXPECT_EQ(VXR_REPEAT, h2.Call(&data));
    EXPECT_EQ(2, h2.Record().SliceCount);
    EXPECT_EQ(VXR_OK, h2.Call(nullptr));
    EXPECT_EQ(1, h2.Record().SliceCount);
    // The second picture carries number 1.
    EXPECT_EQ(1, h2.Record().PictureNumber);
    EXPECT_EQ(VXR_EOF, h2.Call(nullptr));

    // Without delimiters the first slice of the next access unit ends the picture.
    Harness h3;
    h3.Feed(Join(Cat(st.Headers(), {MakeSlice(s0), MakeSlice(s1), MakeSlice(p)})));
    ASSERT_EQ(2u, h3.pictures.size());
    EXPECT_EQ(2, h3.pictures[0]->head.SliceCount);
    EXPECT_EQ(1, h3.pictures[0]->head.IdrFlag);
    EXPECT_EQ(0, h3.pictures[1]->head.IdrFlag);
    // lsb 2 after the IDR's 0 gives 2.
    EXPECT_EQ(2, h3.pictures[1]->head.TopFieldOrderCnt);
    EXPECT_EQ(VXR_OK, h3.pictures[1]->result);

    // The second slice with another picture parameter set starts a new picture.
    Stream two = st;
    PpsParams pps1 = st.pps;
    pps1.id = 1;
    SliceParams other = s1;
    // It starts at macroblock 4 like a continuation, yet naming picture set 1 still splits it off.
    other.ppsId = 1;
    Harness h4;
    h4.Feed(Join(Cat(two.Headers(), {MakePps(pps1), MakeSlice(s0), MakeSlice(other)})));
    EXPECT_EQ(2u, h4.pictures.size());
}

TEST(H264Pictures, AssemblyPaddingAndSliceTable) {
    Stream st;
    struct Case {
        std::vector<size_t> pads;
    };
    // Slice NAL units of chosen lengths: the header is a few bytes, the rest filler bytes.
    auto sliceOfLength = [&](size_t length, uint32_t firstMb) {
        SliceParams s = st.Slice(5, 7);
        s.firstMb = firstMb;
        const size_t header = MakeSlice(s).size();
        s.padBytes = length - header;
        Bytes unit = MakeSlice(s);
        EXPECT_EQ(length, unit.size());
        return unit;
    };
    {
        Harness h;
        h.Feed(Join(Cat(st.Headers(), {sliceOfLength(1000, 0)})));
        ASSERT_EQ(1u, h.pictures.size());
        // 1000 bytes plus a 3-byte start code is 1003. It rounds up to the next multiple of 256,
        // 1024, and is zero-filled from byte 1003.
        EXPECT_EQ(1024, h.pictures[0]->head.BitstreamSize);
        EXPECT_EQ(0, h.pictures[0]->slices[0].Offset);
        // The only slice's Size takes in the padding too.
        EXPECT_EQ(1024, h.pictures[0]->slices[0].Size);
        EXPECT_EQ(0, h.pictures[0]->bitstream[1003]);
    }
    {
        Harness h;
        h.Feed(Join(Cat(st.Headers(), {sliceOfLength(100, 0), sliceOfLength(200, 4)})));
        ASSERT_EQ(1u, h.pictures.size());
        // 103 + (200 + 4) = 307 rounds up to 512. The second slice has a 4-byte start code, and
        // its Size, 512 - 103 = 409, takes in the padding.
        EXPECT_EQ(512, h.pictures[0]->head.BitstreamSize);
        EXPECT_EQ(103, h.pictures[0]->slices[0].Size);
        EXPECT_EQ(103, h.pictures[0]->slices[1].Offset);
        EXPECT_EQ(409, h.pictures[0]->slices[1].Size);
    }
    {
        Harness h;
        h.Feed(Join(Cat(st.Headers(), {sliceOfLength(253, 0)})));  // 256 with its start code
        // Rounding always adds bytes: 256 is already a multiple of 256 yet becomes 512, as in (n /
        // 256 + 1) x 256.
        EXPECT_EQ(512, h.pictures[0]->head.BitstreamSize);
    }
}

// A picture of more slices than the table holds keeps every slice: the bitstream holds them all,
// the table's first entries one slice each, and its last entry the rest up to the padding's end.
TEST(H264Pictures, SlicesBeyondTheTableAreKept) {
    Stream st;
    // 138 fills the slice table exactly, while 139 and 300 overflow it.
    for (const uint32_t count : {138u, 139u, 300u}) {
        SCOPED_TRACE(count);
        std::vector<Bytes> units = st.Headers();
        std::vector<Bytes> slices;
        for (uint32_t i = 0; i < count; ++i) {
            SliceParams s = st.Slice(5, 7);
            s.firstMb = i;
            slices.push_back(MakeSlice(s));
            units.push_back(slices.back());
        }
        // The expected bitstream is the slices with their start codes, padded the same way as in
        // the previous test.
        Bytes expected = AnnexB(slices);
        expected.erase(expected.begin());  // the first slice has a 3-byte start code
        const size_t written = expected.size();
        expected.resize((written / 256 + 1) * 256, 0);
        Harness h;
        h.Feed(Join(units));
        ASSERT_EQ(1u, h.pictures.size());
        const Picture& p = *h.pictures[0];
        EXPECT_EQ(0u, h.core.ErrorCount());
        EXPECT_EQ(expected, p.bitstream);
        ASSERT_EQ(138, p.head.SliceCount);
        int32_t offset = 0;
        for (uint32_t k = 0; k < 138; ++k) {
            // Each entry covers its unit plus its start code. Entry 137 instead runs to
            // BitstreamSize, taking in every later slice and the padding.
            const int32_t size = static_cast<int32_t>(slices[k].size()) + (k == 0 ? 3 : 4);
            EXPECT_EQ(offset, p.slices[k].Offset) << k;
            EXPECT_EQ(k < 137 ? size : p.head.BitstreamSize - offset, p.slices[k].Size) << k;
            EXPECT_EQ(static_cast<int32_t>(k), p.slices[k].first_mb_in_slice) << k;
            offset += size;
        }
    }
}

TEST(H264Pictures, SlicesWithoutParameterSetsAndFillerData) {
    Stream st;
    SliceParams s = st.Slice(5, 7);
    s.ppsId = 5;  // never received
    Harness h;
    const Bytes onlyOrphans = Join({MakeSps(st.sps), MakePps(st.pps), MakeSlice(s)});
    // No slice names a stored set, so no picture results. The stored sets stay in h for the next
    // call.
    EXPECT_EQ(VXR_EOF, h.Call(&onlyOrphans));
    // A slice naming a missing set is skipped even after another set was active.
    vxr::test::BitWriter fill;
    fill.Bits(0xFF, 8).Bits(0xFF, 8);
    // A valid IDR slice, two filler-data bytes (type 12), then the orphan slice: only the first
    // slice reaches the record.
    const Bytes mixed = Join({MakeSlice(st.Slice(5, 7)), Nal(0, 12, fill, false), MakeSlice(s)});
    EXPECT_EQ(VXR_OK, h.Call(&mixed));
    EXPECT_EQ(1, h.Record().SliceCount);
    // A skipped orphan slice is not counted as an error.
    EXPECT_EQ(0u, h.core.ErrorCount());
    const Bytes empty;
    // Empty input yields EOF.
    EXPECT_EQ(VXR_EOF, h.Call(&empty));
}

TEST(H264Sei, PictureTimingCarriesToLaterRecords) {
    Stream st;
    st.sps.vui = true;
    // The VUI flag makes picture timing messages carry pic_struct.
    st.sps.picStructPresent = true;
    vxr::test::BitWriter pt;
    pt.Bits(1, 8).Bits(1, 8).Bits(3, 4).Bits(0, 2).Bits(0, 2);  // pic_struct 3, two clock flags 0
    SliceParams p = st.Slice(1, 5);
    p.frameNum = 1;
    p.pocLsb = 2;
    Harness h;
    h.Feed(
        Join(Cat(st.Headers(), {MakeSlice(st.Slice(5, 7)), Aud(), Nal(0, 6, pt), MakeSlice(p), Aud(), MakeSlice(p)})));
    ASSERT_EQ(3u, h.pictures.size());
    // The IDR came before any timing message.
    EXPECT_EQ(0, h.pictures[0]->head.pic_struct_present_flag);
    EXPECT_EQ(1, h.pictures[1]->head.pic_struct_present_flag);
    EXPECT_EQ(3, h.pictures[1]->head.pic_struct);
    // Picture 2 has no SEI of its own, yet keeps pic_struct 3 from the earlier message.
    EXPECT_EQ(3, h.pictures[2]->head.pic_struct);
}

TEST(H264Sei, MalformedAndSkippedMessages) {
    Stream st;
    st.sps.vui = true;
    st.sps.picStructPresent = true;
    // Type 300 (FF 2D) is skipped; a payload that claims more bytes than the unit has ends the walk.
    vxr::test::BitWriter reserved;
    // An FF byte adds 255 and the next byte ends the value, so 255 + 45 = 300. A size of 2 and two
    // payload bytes follow.
    reserved.Bits(0xFF, 8).Bits(0x2D, 8).Bits(2, 8).Bits(0x11, 8).Bits(0x22, 8);
    reserved.Bits(1, 8).Bits(40, 8).Bits(0x90, 8);  // picture timing of 40 bytes, 1 present
    vxr::test::TraceCapture trace;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(st.Slice(5, 7)), Aud(), Nal(0, 6, reserved), MakeSlice(st.Slice(5, 7))})));
    // One error for the overrun only; the skipped type-300 message is not one.
    EXPECT_EQ(1u, h.core.ErrorCount());
    EXPECT_EQ(1u, trace.Errors(L"H264Parser"));
    ASSERT_EQ(2u, h.pictures.size());
    EXPECT_EQ(0, h.pictures[1]->head.pic_struct);  // the overrunning message was not read
}

TEST(H264Sei, MarkingRepetitionReplacesMarkingOfNonReferencePicture) {
    Stream st;
    vxr::test::BitWriter rep;
    {
        vxr::test::BitWriter body;
        // original_idr_flag 0, original_frame_num 1, adaptive marking 1. The stream is frames
        // only, so no field flags are written.
        body.Flag(false).UE(1).Flag(true).UE(1).UE(0).UE(0).AlignZero();  // op 1 (diff 0), op 0
        const Bytes payload = body.Take();
        // SEI type 7 with a one-byte size ahead of the payload.
        rep.Bits(7, 8).Bits(static_cast<uint32_t>(payload.size()), 8).Append(payload);
    }
    SliceParams nonRef = st.Slice(1, 5);
    nonRef.refIdc = 0;
    nonRef.frameNum = 1;
    nonRef.pocLsb = 2;
    Harness h;
    h.Feed(Join(Cat(st.Headers(), {MakeSlice(st.Slice(5, 7)), Aud(), Nal(0, 6, rep), MakeSlice(nonRef)})));
    ASSERT_EQ(2u, h.pictures.size());
    // The non-reference picture has no marking of its own, so the repeated operations fill its
    // list.
    EXPECT_EQ(1, h.pictures[1]->mmco[0][0]);
    EXPECT_EQ(0, h.pictures[1]->mmco[1][0]);
    // A buffering period naming an id without a valid set changes nothing.
    vxr::test::BitWriter bp;
    bp.Bits(0, 8).Bits(1, 8).Bits(0x40, 8);  // seq_parameter_set_id 1 (ue 010)
    h.Feed(Join({Nal(0, 6, bp)}));
    // No set with id 1 exists, and the message is ignored without an error.
    EXPECT_EQ(0u, h.core.ErrorCount());

    // In an interlaced stream the repeated marking follows the original field flags.
    Stream fields;
    fields.sps.frameMbsOnly = false;
    vxr::test::BitWriter frep;
    {
        vxr::test::BitWriter body;
        // original_idr_flag 0, frame_num 0, field 1, top; then op 1 (difference 4), op 0.
        body.Flag(false).UE(0).Flag(true).Flag(false).Flag(true).UE(1).UE(4).UE(0).AlignZero();
        const Bytes payload = body.Take();
        frep.Bits(7, 8).Bits(static_cast<uint32_t>(payload.size()), 8).Append(payload);
    }
    SliceParams fieldNonRef = fields.Slice(1, 5);
    fieldNonRef.refIdc = 0;
    fieldNonRef.frameNum = 1;
    fieldNonRef.pocLsb = 2;
    Harness hf;
    hf.Feed(
        Join(Cat(fields.Headers(), {MakeSlice(fields.Slice(5, 7)), Aud(), Nal(0, 6, frep), MakeSlice(fieldNonRef)})));
    ASSERT_EQ(2u, hf.pictures.size());
    EXPECT_EQ(1, hf.pictures[1]->mmco[0][0]);
    // Column 1 holds the repeated difference, 4.
    EXPECT_EQ(4, hf.pictures[1]->mmco[0][1]);
    EXPECT_EQ(0, hf.pictures[1]->mmco[1][0]);
}

TEST(H264Dpb, SizeFromLevelPictureSizeAndVui) {
    struct Case {
        const char* name;
        uint32_t profile, level, widthMbs, heightMapUnits;
        bool cs3, restriction;
        uint32_t maxDec;
        int32_t expected;
        size_t traced;
    };
    // 1080p: 120 x 68 = 8160 macroblocks against level 4.0's 32768 gives 4. Level 1b is 152064 /
    // (11 x 9 x 384 = 38016) = 4, and level 1.1 is 345600 / 38016 = 9. Level 5.1 over 4 x 3
    // macroblocks far exceeds 16, so the cap holds. An undefined level gives 16 with a trace.
    // max_dec_frame_buffering 6 exceeds the level's 4 and is used with a trace, while 0 becomes 1.
    const Case cases[] = {
        {"1080p level 4.0", 77, 40, 120, 68, false, false, 0, 4, 0},
        {"max_dec_frame_buffering 0", 77, 40, 120, 68, false, true, 0, 1, 0},
        {"max_dec_frame_buffering 6", 77, 40, 120, 68, false, true, 6, 6, 1},
        {"level 1b", 66, 11, 11, 9, true, false, 0, 4, 0},  // 152064 / 38016
        {"level 1.1", 66, 11, 11, 9, false, false, 0, 9, 0},
        {"undefined level 14", 77, 14, 11, 9, false, false, 0, 16, 1},
        {"multiview", 128, 40, 120, 68, false, false, 0, 4, 0},
        {"capped at 16", 77, 51, 4, 3, false, false, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpsParams p;
        p.profile = c.profile;
        p.level = c.level;
        p.widthMbs = c.widthMbs;
        p.heightMapUnits = c.heightMapUnits;
        p.constraintSet3 = c.cs3;
        p.vui = c.restriction;
        p.restriction = c.restriction;
        // bitstream_restriction sits inside the VUI, so both flags follow the case.
        p.maxDecFrameBuffering = c.maxDec;
        const Bytes extra = Join({MakeSps(p)});
        vxr::test::TraceCapture trace;
        TestCore core;
        ASSERT_EQ(VXR_OK, core.ProcessExtraDataBytes(extra.data(), static_cast<uint32_t>(extra.size())));
        // Drops traces from reading the set, so only those from GetDPBSize are counted.
        trace.Clear();
        EXPECT_EQ(c.expected, core.GetDPBSize());
        EXPECT_EQ(c.traced, trace.Errors(L"H264Parser"));
    }
}

TEST(H264ExtraData, SizeComesFromTheSetJustRead) {
    SpsParams a;
    a.id = 0;
    SpsParams b;
    b.id = 1;
    b.widthMbs = 20;
    b.heightMapUnits = 10;
    b.crop[3] = 2;
    TestCore core;
    const Bytes first = Join({MakeSps(a)});
    ASSERT_EQ(VXR_OK, core.ProcessExtraDataBytes(first.data(), static_cast<uint32_t>(first.size())));
    // 4 x 16 = 64 from set 0.
    EXPECT_EQ(64, core.GetWidth());
    const Bytes second = Join({MakeSps(b), MakePps(PpsParams())});
    ASSERT_EQ(VXR_OK, core.ProcessExtraDataBytes(second.data(), static_cast<uint32_t>(second.size())));
    // Set id 1 gives 20 x 16 = 320 by 10 x 16 = 160. The size follows the newest set, and the
    // height is reported without its bottom crop of 2 units.
    EXPECT_EQ(320, core.GetWidth());
    EXPECT_EQ(160, core.GetHeight());
    // An input of parameter sets only yields no picture and keeps the size.
    Harness h;
    const Bytes headers = Join({MakeSps(a), MakePps(PpsParams())});
    EXPECT_EQ(VXR_EOF, h.Call(&headers));
    // Sets fed as ordinary data, with no slice, leave the width at 0.
    EXPECT_EQ(0, h.core.GetWidth());
}

TEST(H264Multiview, ViewChangesEndPicturesAndFillTheViewBlock) {
    Stream st;
    SpsParams subset = st.sps;
    subset.profile = 128;
    PpsParams pps1 = st.pps;
    pps1.id = 1;
    st.pps.spsId = 0;
    SliceParams base = st.Slice(5, 7);
    // Type 20, a slice of a non-base view, naming picture set 1 and thus the subset set.
    SliceParams view1 = st.Slice(20, 7);
    view1.ppsId = 1;
    // An anchor view slice; its record reports IdrFlag 1.
    view1.nonIdr = false;
    view1.viewId = 1;
    vxr::test::BitWriter prefix;
    // Prefix unit (type 14) ahead of the next base-view slice.
    prefix.Flag(false).Flag(false).Bits(0, 6).Bits(0, 10).Bits(0, 3).Flag(true).Flag(false).Flag(true);
    SliceParams base2 = st.Slice(1, 5);
    base2.frameNum = 1;
    base2.pocLsb = 2;
    const Bytes data = Join({MakeSps(st.sps), MakeSps(subset, 15), MakePps(st.pps), MakePps(pps1), MakeSlice(base),
                             MakeSlice(view1), Nal(3, 14, prefix, false), MakeSlice(base2)});
    // true turns on multiview records with a view block.
    Harness h(true);
    h.Feed(data);
    // The view change ends picture 0, and base2 ends the view-1 picture.
    ASSERT_EQ(3u, h.pictures.size());
    const H264MVCViewData& v0 = h.pictures[0]->views;
    // Two views, from the subset set's num_views_minus_1 of 1.
    EXPECT_EQ(2, v0.NumViews);
    EXPECT_EQ(0, v0.Reserved);
    EXPECT_EQ(0, v0.Views[0].IsView1);
    EXPECT_EQ(0, v0.Views[0].NumAnchorRefsL0);
    const H264MVCViewData& v1 = h.pictures[1]->views;
    EXPECT_EQ(1, v1.Views[0].IsView1);
    EXPECT_EQ(1, v1.Views[0].ViewId);
    EXPECT_EQ(1, v1.Views[0].NumAnchorRefsL0);
    EXPECT_EQ(1, v1.Views[0].NumAnchorRefsL1);
    EXPECT_EQ(1, v1.Views[0].NumNonAnchorRefsL0);
    EXPECT_EQ(1, v1.Views[0].NumNonAnchorRefsL1);
    EXPECT_EQ(0, v1.Views[0].AnchorRefsL0[0]);
    EXPECT_EQ(128u, h.pictures[1]->head.Sps.profile_idc);  // the non-base view uses the subset set
    EXPECT_EQ(1, h.pictures[1]->head.IdrFlag);
    EXPECT_EQ(77u, h.pictures[2]->head.Sps.profile_idc);
    // The base view after the prefix reports view 0.
    EXPECT_EQ(0, h.pictures[2]->views.Views[0].ViewId);

    // Without multiview each view is still a picture of its own, without a view block.
    Harness plain(false);
    plain.Feed(data);
    EXPECT_EQ(3u, plain.pictures.size());
    // The record grows by the view block only when multiview is on.
    EXPECT_EQ(H264_RECORD_BYTES, plain.core.RecordSize());
    EXPECT_EQ(H264_MVC_RECORD_BYTES, h.core.RecordSize());
}

TEST(H264Pictures, UnitsAndPicturesLargerThanTheirBuffersAreDropped) {
    Stream st;
    auto bigSlice = [&](size_t length, uint32_t firstMb) {
        SliceParams s = st.Slice(5, 7);
        s.firstMb = firstMb;
        // The same measuring trick as in the padding test: build once for the header size, then
        // pad to the length.
        s.padBytes = length - MakeSlice(s).size();
        return MakeSlice(s);
    };
    {
        // One NAL unit beyond the 8,000,000-byte working buffers.
        Harness h;
        h.Feed(Join(Cat(st.Headers(), {bigSlice(8000001, 0)})));
        EXPECT_TRUE(h.pictures.empty());
        EXPECT_EQ(1u, h.core.ErrorCount());
    }
    {
        // Two slices that together do not fit the record's bit stream: the second is dropped.
        Harness h;
        // Each is 4,000,000 bytes before start codes, 8,000,007 with them. The first slice is kept
        // and the picture keeps one slice.
        h.Feed(Join(Cat(st.Headers(), {bigSlice(4000000, 0), bigSlice(4000000, 4)})));
        ASSERT_EQ(1u, h.pictures.size());
        EXPECT_EQ(1, h.pictures[0]->head.SliceCount);
        EXPECT_EQ(1u, h.core.ErrorCount());
    }
}

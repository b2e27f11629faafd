// H.264 DXVA buffers of every picture of the committed streams, built from the records the
// stream parser makes, against the values ffmpeg's trace_headers printed for the same streams.
#include <gtest/gtest.h>

#include <dxva.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "h264/h264testutil.h"
#include "testengine.h"

using namespace vxr::test;
using namespace vxr::test;

namespace {

// The streams beyond 8-bit 4:2:0 (high10, high422, lossless444) are refused before any buffer is
// built; their refusal is tested with the other refused pictures.
const char* const kStreams[] = {"aud_slices", "bpyramid", "nob_poc2", "weighted", "cavlc_baseline", "cqm",
                                "cqm_jvt",    "mbaff",    "open_gop", "crop1080", "lp_source",      "hrd_pic_struct"};

// What one picture's buffers must hold, taken from the trace.
struct Expected {
    // The parameter sets carry over from packet to packet in SetUp, so each picture holds the
    // latest SPS and PPS printed at or before its own packet, not only ones inside it.
    const TraceUnit* sps = nullptr;
    const TraceUnit* pps = nullptr;
    // Every slice header of the packet in trace order; the first gives the per-picture values, and
    // the count must match the slice control entries.
    std::vector<const TraceUnit*> slices;
};

// Class placed above the six level bits of Reserved8BitsA: 66 gives 0, 100 gives 2, 118 or 128
// gives 3, and any other profile, main 77 among them, gives 1; profile 100 at level 40 gives 2 *
// 64 + 40 = 168.
int ProfileClass(int64_t profile) {
    if (profile == 66) return 0;
    if (profile == 100) return 2;
    if (profile == 118 || profile == 128) return 3;
    return 1;
}

// The eight scaling lists in raster order as the trace's parameter sets give them (flat without
// matrices; absent lists by the fall-back rules).
std::vector<std::vector<int32_t>> ExpectedLists(const TraceUnit& sps, const TraceUnit& pps) {
    // Indexed by list: 0 to 2 are the intra 4x4 lists, 3 to 5 the inter 4x4 lists, 6 the intra 8x8
    // and 7 the inter 8x8.
    const int32_t* defaults[8] = {kDefault4x4Intra, kDefault4x4Intra, kDefault4x4Intra, kDefault4x4Inter,
                                  kDefault4x4Inter, kDefault4x4Inter, kDefault8x8Intra, kDefault8x8Inter};
    // Fills the lists in raster order, lowest index first. A list sent with values takes them. A
    // list sent as use-default takes the default table. An absent list 0, 3, 6 or 7 takes the
    // fallback's list when a fallback is given, else the default. Any other absent list copies the
    // one before it, so an absent list 1 repeats list 0 and an absent list 4 repeats list 3.
    auto build = [&](const TraceUnit& unit, const std::string& flag,
                     const std::vector<std::vector<int32_t>>* fallback) {
        std::map<int, TraceList> lists = TraceScalingLists(unit, flag);
        std::vector<std::vector<int32_t>> out(8);
        for (int i = 0; i < 8; ++i) {
            const size_t n = i < 6 ? 16 : 64;
            auto it = lists.find(i);
            if (it != lists.end() && !it->second.useDefault) {
                out[i] = it->second.raster;
            } else if (it != lists.end() || i == 0 || i == 3 || i >= 6) {
                out[i] =
                    fallback && it == lists.end() ? (*fallback)[i] : std::vector<int32_t>(defaults[i], defaults[i] + n);
            } else {
                // Only lists 1, 2, 4 and 5 reach here, and the loop has already filled i - 1.
                out[i] = out[i - 1];
            }
        }
        return out;
    };
    // Flat 16 in all lists when the SPS carries no matrix.
    std::vector<std::vector<int32_t>> flat(8);
    for (int i = 0; i < 8; ++i) flat[i].assign(i < 6 ? 16 : 64, 16);
    const bool seqMatrix = sps.Get("seq_scaling_matrix_present_flag") != 0;
    const std::vector<std::vector<int32_t>> seqLists =
        seqMatrix ? build(sps, "seq_scaling_list_present_flag", nullptr) : flat;
    // A PPS matrix replaces the sequence lists; its absent lists 0, 3, 6 and 7 fall back to the
    // SPS lists only if the SPS sent a matrix, and otherwise to the defaults, because nullptr is
    // passed.
    if (pps.Get("pic_scaling_matrix_present_flag")) {
        return build(pps, "pic_scaling_list_present_flag", seqMatrix ? &seqLists : nullptr);
    }
    return seqLists;
}

// Parses a stream into records and hands each to the callback, in stream order.
template <class F>
void ForEachRecord(const Bytes& data, F&& onRecord) {
    // The record buffer is zeroed once and reused for every record, so the callback must finish
    // with a record before the next parse overwrites it.
    TestCore core;
    std::unique_ptr<uint8_t[]> record(new uint8_t[core.RecordSize()]());
    VXR_RESULT r = core.ParseInto(true, data.data(), static_cast<uint32_t>(data.size()), record.get());
    // VXR_REPEAT means another record follows and is fetched with a call that passes no new data;
    // VXR_OK hands out the last one; any other result stops without calling back for that record.
    while (r == VXR_OK || r == VXR_REPEAT) {
        onRecord(reinterpret_cast<H264ParsedData*>(record.get()), core.RecordSize());
        if (r == VXR_OK) break;
        r = core.ParseInto(false, nullptr, 0, record.get());
    }
}

// The parameter is a stream's base name, opened as <name>.264 with its trace <name>.trace.
class H264StreamBuffers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        data = ReadFile(std::string(GetParam()) + ".264");
        trace = ReadTrace(std::string(GetParam()) + ".trace");
        ASSERT_FALSE(data.empty());
        ASSERT_FALSE(trace.empty());
        const TraceUnit* sps = nullptr;
        const TraceUnit* pps = nullptr;
        // One Expected per trace packet; the test then checks that the parser makes exactly one
        // record per packet, in the same order.
        for (const TracePacket& packet : trace) {
            Expected e;
            for (const TraceUnit& u : packet.units) {
                // If a packet prints several parameter sets of a kind, the last one is used.
                if (u.kind == "Sequence Parameter Set") sps = &u;
                if (u.kind == "Picture Parameter Set") pps = &u;
                if (u.kind == "Slice Header") e.slices.push_back(&u);
            }
            e.sps = sps;
            e.pps = pps;
            expected.push_back(e);
        }
    }
    Bytes data;
    std::vector<TracePacket> trace;
    std::vector<Expected> expected;
};

}  // namespace

// Picture parameters, matrices, slice control and bitstream of every picture, with a driver that
// keeps its own references (Reserved8BitsB 0) and one that takes them over (0x80 + flags, empty list).
TEST_P(H264StreamBuffers, BuffersMatchTrace) {
    // Both engines get each record in turn, so where they differ only the driver setting accounts
    // for it.
    EnginePtr older = MakeEngine(5, 21);
    EnginePtr newer = MakeEngine(5, 21);
    newer->SetNewDriver(true);
    // Position in expected, advanced once per record.
    size_t p = 0;
    ForEachRecord(data, [&](H264ParsedData* r, size_t size) {
        ASSERT_LT(p, expected.size());
        SCOPED_TRACE("picture " + std::to_string(p));
        const Expected& x = expected[p++];
        ASSERT_FALSE(x.slices.empty());
        const TraceUnit& sps = *x.sps;
        const TraceUnit& pps = *x.pps;
        const TraceUnit& slice = *x.slices[0];
        // A picture is intra only if every slice's type modulo 5 is 2 (I) or 4 (SI); types 7 and 9
        // count as well.
        bool intra = true;
        for (const TraceUnit* s : x.slices)
            intra = intra && (s->Get("slice_type") % 5 == 2 || s->Get("slice_type") % 5 == 4);
        // IDR is read from the first slice's NAL type 5.
        const bool idr = slice.Get("nal_unit_type") == 5;

        // Clearing loads leaves only this picture's buffers for the checks that follow.
        for (TestEngine* e : {older.GetPtr(), newer.GetPtr()}) {
            e->loads.clear();
            const int32_t index = e->Decode(5, r, size);
            ASSERT_GE(index, 0);
            const DXVA_PicParams_H264& pp = e->BlockAt<DXVA_PicParams_H264>(vxrblock::kH264PicParams);
            EXPECT_EQ(sps.Get("pic_width_in_mbs_minus1"), pp.wFrameWidthInMbsMinus1);
            // With frame_mbs_only_flag 0 each map unit is two macroblock rows: 34 map units give 2
            // * 34 - 1 = 67.
            EXPECT_EQ((2 - sps.Get("frame_mbs_only_flag")) * (sps.Get("pic_height_in_map_units_minus1") + 1) - 1,
                      pp.wFrameHeightInMbsMinus1);
            EXPECT_EQ(index, pp.CurrPic.Index7Bits);
            EXPECT_EQ(0, pp.CurrPic.AssociatedFlag);
            EXPECT_EQ(sps.Get("max_num_ref_frames"), pp.num_ref_frames);
            EXPECT_EQ(slice.Get("field_pic_flag"), pp.field_pic_flag);
            EXPECT_EQ(sps.Get("mb_adaptive_frame_field_flag") && !slice.Get("field_pic_flag") ? 1 : 0,
                      pp.MbaffFrameFlag);
            EXPECT_EQ(sps.Get("separate_colour_plane_flag"), pp.residual_colour_transform_flag);
            EXPECT_EQ(slice.Get("sp_for_switch_flag"), pp.sp_for_switch_flag);
            // The SPS prints chroma_format_idc only for the higher profiles; without it the value
            // is 1 (4:2:0).
            EXPECT_EQ(sps.Get("chroma_format_idc", 1), pp.chroma_format_idc);
            EXPECT_EQ(slice.Get("nal_ref_idc") != 0 ? 1 : 0, pp.RefPicFlag);
            EXPECT_EQ(pps.Get("constrained_intra_pred_flag"), pp.constrained_intra_pred_flag);
            EXPECT_EQ(pps.Get("weighted_pred_flag"), pp.weighted_pred_flag);
            EXPECT_EQ(pps.Get("weighted_bipred_idc"), pp.weighted_bipred_idc);
            EXPECT_EQ(1, pp.MbsConsecutiveFlag);
            EXPECT_EQ(sps.Get("frame_mbs_only_flag"), pp.frame_mbs_only_flag);
            EXPECT_EQ(pps.Get("transform_8x8_mode_flag"), pp.transform_8x8_mode_flag);
            EXPECT_EQ(1, pp.MinLumaBipredSize8x8Flag);
            EXPECT_EQ(intra ? 1 : 0, pp.IntraPicFlag);
            EXPECT_EQ(sps.Get("bit_depth_luma_minus8"), pp.bit_depth_luma_minus8);
            EXPECT_EQ(sps.Get("bit_depth_chroma_minus8"), pp.bit_depth_chroma_minus8);
            EXPECT_EQ(0, pp.Reserved16Bits);
            EXPECT_EQ(pps.Get("pic_init_qp_minus26"), pp.pic_init_qp_minus26);
            EXPECT_EQ(pps.Get("pic_init_qs_minus26"), pp.pic_init_qs_minus26);
            EXPECT_EQ(pps.Get("chroma_qp_index_offset"), pp.chroma_qp_index_offset);
            // When the PPS prints no second offset it equals chroma_qp_index_offset.
            EXPECT_EQ(pps.Get("second_chroma_qp_index_offset", pps.Get("chroma_qp_index_offset")),
                      pp.second_chroma_qp_index_offset);
            EXPECT_EQ(1, pp.ContinuationFlag);
            EXPECT_EQ(pps.Get("num_ref_idx_l0_default_active_minus1"), pp.num_ref_idx_l0_active_minus1);
            EXPECT_EQ(pps.Get("num_ref_idx_l1_default_active_minus1"), pp.num_ref_idx_l1_active_minus1);
            EXPECT_EQ(ProfileClass(sps.Get("profile_idc")) * 64 + (sps.Get("level_idc") & 0x3F), pp.Reserved8BitsA);
            EXPECT_EQ(slice.Get("frame_num"), pp.frame_num);
            EXPECT_EQ(sps.Get("log2_max_frame_num_minus4"), pp.log2_max_frame_num_minus4);
            EXPECT_EQ(sps.Get("pic_order_cnt_type"), pp.pic_order_cnt_type);
            EXPECT_EQ(sps.Get("log2_max_pic_order_cnt_lsb_minus4"), pp.log2_max_pic_order_cnt_lsb_minus4);
            EXPECT_EQ(sps.Get("delta_pic_order_always_zero_flag"), pp.delta_pic_order_always_zero_flag);
            EXPECT_EQ(sps.Get("direct_8x8_inference_flag"), pp.direct_8x8_inference_flag);
            EXPECT_EQ(pps.Get("entropy_coding_mode_flag"), pp.entropy_coding_mode_flag);
            EXPECT_EQ(pps.Get("bottom_field_pic_order_in_frame_present_flag"), pp.pic_order_present_flag);
            EXPECT_EQ(pps.Get("num_slice_groups_minus1"), pp.num_slice_groups_minus1);
            EXPECT_EQ(pps.Get("slice_group_map_type"), pp.slice_group_map_type);
            EXPECT_EQ(pps.Get("deblocking_filter_control_present_flag"), pp.deblocking_filter_control_present_flag);
            EXPECT_EQ(pps.Get("redundant_pic_cnt_present_flag"), pp.redundant_pic_cnt_present_flag);
            EXPECT_EQ(pps.Get("slice_group_change_rate_minus1"), pp.slice_group_change_rate_minus1);
            // The new driver gets 0x80, plus 1 when frame-number gaps are allowed and 2 for an
            // IDR: an IDR with gaps allowed gives 0x83, any other picture without gaps 0x80; the
            // older driver gets 0.
            const int64_t reservedB =
                e->NewDriver() ? 0x80 + sps.Get("gaps_in_frame_num_allowed_flag") + (idr ? 2 : 0) : 0;
            EXPECT_EQ(reservedB, pp.Reserved8BitsB);

            // Four buffers: picture parameters, matrices, short slice control, bitstream.
            ASSERT_EQ(4u, e->loads.size());
            // Expected type of each load, in submission order.
            const int32_t types[4] = {0, 4, 5, 6};
            for (int k = 0; k < 4; ++k) EXPECT_EQ(types[k], e->loads[k].type);
            ASSERT_EQ(sizeof(DXVA_PicParams_H264), e->loads[0].bytes.size());
            // The loaded picture parameters must be byte for byte the block the engine keeps.
            EXPECT_EQ(0, std::memcmp(e->loads[0].bytes.data(), &pp, sizeof(pp)));
            int64_t order = 0;
            int32_t type = 0, number = 0, structure = 0;
            // The feedback number is the surface's decode order cut to UINT.
            e->GetSurfaceDecodeInfo(index, &type, &number, &structure, &order);
            EXPECT_EQ(static_cast<UINT>(order), pp.StatusReportFeedbackNumber);

            // Matrices are loaded with every picture, even when the trace prints none, in which
            // case all 16.
            const std::vector<std::vector<int32_t>> lists = ExpectedLists(sps, pps);
            ASSERT_EQ(sizeof(DXVA_Qmatrix_H264), e->loads[1].bytes.size());
            const DXVA_Qmatrix_H264* qm = reinterpret_cast<const DXVA_Qmatrix_H264*>(e->loads[1].bytes.data());
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 16; ++j) EXPECT_EQ(lists[i][j], qm->bScalingLists4x4[i][j]) << i << "," << j;
            }
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 64; ++j) EXPECT_EQ(lists[6 + i][j], qm->bScalingLists8x8[i][j]) << i << "," << j;
            }

            const std::vector<uint8_t>& bits = e->loads[3].bytes;
            // One short slice control entry per slice the trace printed.
            ASSERT_EQ(x.slices.size() * sizeof(DXVA_Slice_H264_Short), e->loads[2].bytes.size());
            const DXVA_Slice_H264_Short* sc = reinterpret_cast<const DXVA_Slice_H264_Short*>(e->loads[2].bytes.data());
            for (size_t k = 0; k < x.slices.size(); ++k) {
                SCOPED_TRACE("slice " + std::to_string(k));
                const size_t at = sc[k].BSNALunitDataLocation;
                // With the check of the next location and the end check after the loop, the
                // entries must cover the bitstream buffer end to end with no gap or overlap.
                ASSERT_LE(at + sc[k].SliceBytesInBuffer, bits.size());
                EXPECT_EQ(0, +sc[k].wBadSliceChopping);
                if (k + 1 < x.slices.size()) {
                    EXPECT_EQ(at + sc[k].SliceBytesInBuffer, +sc[k + 1].BSNALunitDataLocation);
                }
                // Each entry starts on a start code followed by its slice's NAL header.
                size_t h = at;
                while (h < bits.size() && bits[h] == 0) ++h;
                // At least two zero bytes then a 1 is required, so 00 00 01 and 00 00 00 01 both
                // pass.
                ASSERT_LT(h + 1, bits.size());
                EXPECT_EQ(1, bits[h]);
                EXPECT_GE(h - at, 2u);
                // The low five bits of the NAL header byte are its type and the bits above are
                // compared with nal_ref_idc.
                EXPECT_EQ(x.slices[k]->Get("nal_unit_type"), bits[h + 1] & 0x1F);
                EXPECT_EQ(x.slices[k]->Get("nal_ref_idc"), bits[h + 1] >> 5);
            }
            EXPECT_EQ(sc[x.slices.size() - 1].BSNALunitDataLocation + sc[x.slices.size() - 1].SliceBytesInBuffer,
                      bits.size());
            // A driver that takes over references must see all 16 entries empty (0xFF), and the
            // engine itself must keep no reference list.
            if (e->NewDriver()) {
                for (int i = 0; i < 16; ++i) EXPECT_EQ(0xFF, pp.RefFrameList[i].bPicEntry);
                EXPECT_TRUE(e->RefFrames().empty());
            }
            // Output and free what is ready, so the pool keeps room.
            while (e->Output(false) >= 0) {
            }
        }
    });
    EXPECT_EQ(expected.size(), p);
}

// Every listed reference names the surface that holds a reference picture of that frame_num,
// with that picture's top and bottom counts.
TEST_P(H264StreamBuffers, ReferencesNameTheirSurfaces) {
    // Only the default engine is used here; its RefFrameList is the one checked.
    EnginePtr e = MakeEngine(5, 21);
    // What the last picture decoded into a surface said of itself, keyed below by pool index.
    struct Held {
        int32_t frameNum, top, bottom, refIdc;
    };
    std::map<int32_t, Held> surfaces;
    size_t listed = 0;
    ForEachRecord(data, [&](H264ParsedData* r, size_t size) {
        // Taken from the record before Decode, and stored only after the checks, so references are
        // matched against what earlier pictures left in each surface.
        const Held current{r->frame_num, r->TopFieldOrderCnt, r->BottomFieldOrderCnt, r->nal_ref_idc};
        const int32_t index = e->Decode(5, r, size);
        ASSERT_GE(index, 0);
        const DXVA_PicParams_H264& pp = e->BlockAt<DXVA_PicParams_H264>(vxrblock::kH264PicParams);
        for (int i = 0; i < 16; ++i) {
            // 0xFF marks an unused entry.
            if (pp.RefFrameList[i].bPicEntry == 0xFF) continue;
            ++listed;
            auto it = surfaces.find(pp.RefFrameList[i].Index7Bits);
            // A listed index must name a surface an earlier picture of this stream was decoded
            // into.
            ASSERT_NE(it, surfaces.end());
            EXPECT_NE(0, it->second.refIdc);
            EXPECT_EQ(it->second.frameNum, pp.FrameNumList[i]);
            EXPECT_EQ(it->second.top, pp.FieldOrderCntList[i][0]);
            EXPECT_EQ(it->second.bottom, pp.FieldOrderCntList[i][1]);
            // Two flag bits per entry, both set: both fields of that frame are used for reference.
            EXPECT_EQ(3u, (pp.UsedForReferenceFlags >> (2 * i)) & 3);
        }
        surfaces[index] = current;
    });
    // Guards against a stream whose pictures list no references, where the loop would check
    // nothing.
    EXPECT_GT(listed, 0u);
}

// Each test is named after its stream, so the names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, H264StreamBuffers, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

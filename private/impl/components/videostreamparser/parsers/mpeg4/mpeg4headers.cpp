// Reading of the MPEG-4 part 2 video object layer and video object plane headers, and the
// temporal distances (TRB, TRD) of B-VOPs.
#include <cstring>

#include "mpeg4/mpeg4streamparser.h"
#include "vxr/check.h"

// Scope tag passed with every trace message of this file.
#define MPEG4_SCOPE L"MPEG4Parser"

namespace {

// Raster position of each coefficient in zigzag scan order.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The default quantiser matrices, row by row.
const uint8_t kDefaultIntraRaster[64] = {8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28,
                                         20, 21, 22, 23, 24, 26, 28, 30, 21, 22, 23, 24, 26, 28, 30, 32,
                                         22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28, 30, 32, 35, 38,
                                         25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};
const uint8_t kDefaultNonIntraRaster[64] = {16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24,
                                            18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
                                            20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30,
                                            22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// Loaded matrices arrive in zigzag scan order and reach the record as read; the defaults are
// put in the same order, so the decoder sees one order whatever the stream carried.
void SetDefaultMatrix(const uint8_t* pRaster, uint8_t* pMatrix, uint8_t* pChroma) {
    // Turns a row-by-row table into zigzag scan order: for i = 2, kZigzag[2] is 8, so slot 2 takes
    // raster entry 8 (row 1, column 0), which is 17 in the intra default.
    for (int i = 0; i < 64; i++) {
        pMatrix[i] = pRaster[kZigzag[i]];
    }
    // The chroma matrix always starts as a copy of the luma one.
    std::memcpy(pChroma, pMatrix, 64);
}

// Pixel aspect ratios of aspect_ratio_info 0 to 14.
const int32_t kParTable[15][2] = {{0, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}, {0, 1}, {0, 1},
                                  {0, 1}, {0, 1}, {0, 1},   {0, 1},   {0, 1},   {0, 1},   {0, 1}};

// Floor of log2 for each byte value, with entry 0 set to 0.
const uint8_t kLog2Table[256] = {
    0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Returns floor(log2(x)) by narrowing x to one byte and finishing with the table; x = 0 gives 0.
// For 29999: it is below 65536, so no 16-bit step; it is 256 or more, so x becomes 117 and n
// becomes 8; kLog2Table[117] is 6; the result is 14.
uint32_t IntegerLog2(uint32_t x) {
    uint32_t n = 0;
    if (x >= 65536) {
        x >>= 16;
        n += 16;
    }
    if (x >= 256) {
        x >>= 8;
        n += 8;
    }
    return n + kLog2Table[x];
}

// Every field read in this file is at most 16 bits wide, so this conversion keeps its value.
int32_t I32(uint32_t v) { return static_cast<int32_t>(v); }

// Wraps a 64-bit time value into the record's 32-bit field.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

// A missing marker bit is only traced. The bit is consumed either way, so parsing goes on at the
// same position.
uint32_t MPEG4StreamParser::CheckMarkerBit(const wchar_t* place) {
    const uint32_t bit = m_reader.GetBits(1);
    if (bit == 0) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"WARRNING: Marker bit missing %s", place);
    }
    return bit;
}

// Reads up to 64 bytes in scan order. A zero byte ends the list, and the remaining entries repeat
// the last non-zero value. For example, 8, 16, 0 gives 8 and 16 followed by 62 entries of 16.
void MPEG4StreamParser::ReadQuantMatrix(uint8_t* pMatrix, uint8_t* pChroma) {
    int last = 0;
    int i = 0;
    for (; i < 64; i++) {
        const int value = static_cast<int>(m_reader.GetBits(8));
        if (value == 0) {
            break;
        }
        last = value;
        pMatrix[i] = static_cast<uint8_t>(value);
    }
    for (; i < 64; i++) {
        pMatrix[i] = static_cast<uint8_t>(last);
    }
    // The chroma matrix mirrors whatever was loaded for luma.
    std::memcpy(pChroma, pMatrix, 64);
}

// Reads the video object layer header into m_vol. It returns -1 when the time resolution is zero
// or there are more than three sprite warping points, and 0 otherwise.
int MPEG4StreamParser::ParseVolHeader() {
    BitParser& r = m_reader;
    MPEG4VolHeader& v = m_vol;
    // Fields that the stream does not carry stay zero, including those skipped after an early
    // return.
    std::memset(&v, 0, sizeof(v));

    v.random_accessible_vol = I32(r.GetBits(1));
    v.video_object_type_indication = I32(r.GetBits(8));
    if (r.GetBits(1)) {  // is_object_layer_identifier
        v.video_object_layer_verid = I32(r.GetBits(4));
        v.video_object_layer_priority = I32(r.GetBits(3));
    } else {
        // Without an identifier, the version defaults to 1. The version decides later field widths
        // and which optional fields are present.
        v.video_object_layer_verid = 1;
    }
    v.aspect_ratio_info = I32(r.GetBits(4));
    // Value 15 carries an explicit ratio in the stream. Values 0 to 14 index kParTable.
    if (v.aspect_ratio_info == 15) {
        v.par_width = I32(r.GetBits(8));
        v.par_height = I32(r.GetBits(8));
    } else {
        v.par_width = kParTable[v.aspect_ratio_info][0];
        v.par_height = kParTable[v.aspect_ratio_info][1];
    }
    v.vol_control_parameters = I32(r.GetBits(1));
    if (v.vol_control_parameters) {
        v.chroma_format = I32(r.GetBits(2));
        if (v.chroma_format != 1) {
            VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Error: illegal chroma format");
        }
        v.low_delay = I32(r.GetBits(1));
        if (r.GetBits(1)) {  // vbv_parameters
            // These eleven widths add up to 79 bits. They are skipped in order so that the shape
            // field is read at the right position.
            static const unsigned kVbvBits[11] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
            for (unsigned bits : kVbvBits) {
                SkipElement(bits, "vbv_parameters");  // rates, buffer size, occupancy and their markers
            }
        }
    } else {
        v.low_delay = 0;
    }
    v.video_object_layer_shape = I32(r.GetBits(2));
    if (v.video_object_layer_shape != 0) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Error: only rectangular vol supported");
    }
    if (v.video_object_layer_shape == 3 && v.video_object_layer_verid != 1) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Error: Gray shape not supported");
        v.video_object_layer_shape_extension = I32(r.GetBits(4));
    }
    CheckMarkerBit(L"before time_increment_resolution");
    v.vop_time_increment_resolution = I32(r.GetBits(16));
    // Zero is rejected here so that the increment width below, and the one in ParseVopHeader, is
    // never derived from 0 - 1.
    if (v.vop_time_increment_resolution == 0) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Error: time_base.den==0");
        return -1;
    }
    CheckMarkerBit(L"before fixed_vop_rate");
    v.fixed_vop_rate = I32(r.GetBits(1));
    // Number of bits needed for increments below the resolution. For a resolution of 30000:
    // IntegerLog2(29999) is 14, so the width is 15 bits. A resolution of 1 gives 1 bit.
    const uint32_t incrementBits = IntegerLog2(static_cast<uint32_t>(v.vop_time_increment_resolution) - 1) + 1;
    // Without a fixed rate, the increment is recorded as 1.
    v.fixed_vop_time_increment = v.fixed_vop_rate ? I32(r.GetBits(incrementBits)) : 1;

    const int32_t shape = v.video_object_layer_shape;
    if (shape == 2) {
        // The memset leaves every later field at zero.
        return 0;  // binary only: nothing more of interest
    }
    if (shape == 0) {
        SkipMarkerBit();
        v.video_object_layer_width = I32(r.GetBits(13));
        SkipMarkerBit();
        v.video_object_layer_height = I32(r.GetBits(13));
        SkipMarkerBit();
    }
    v.interlaced = I32(r.GetBits(1));
    v.obmc_disable = I32(r.GetBits(1));
    if (v.obmc_disable == 0) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Warn: MPEG4 OBMC not supported (very likely buggy encoder)");
    }
    // Version 1 streams code sprite_enable in one bit, and later versions in two.
    v.sprite_enable = I32(r.GetBits(v.video_object_layer_verid == 1 ? 1 : 2));
    if (v.sprite_enable != 0) {
        // The records still go out, sprite_enable with them, so that the decoder refuses each.
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE,
                  L"Error: sprite_enable %d: sprites and global motion compensation are not decoded", v.sprite_enable);
    }
    if (v.sprite_enable == 1 || v.sprite_enable == 2) {
        if (v.sprite_enable == 1) {
            v.sprite_width = I32(r.GetBits(13));
            SkipMarkerBit();
            v.sprite_height = I32(r.GetBits(13));
            SkipMarkerBit();
            v.sprite_left_coordinate = I32(r.GetBits(13));
            SkipMarkerBit();
            v.sprite_top_coordinate = I32(r.GetBits(13));
            SkipMarkerBit();
        }
        v.no_of_sprite_warping_points = I32(r.GetBits(6));
        // More than three points are refused. The count is reset to 0 so that the record never
        // carries it.
        if (v.no_of_sprite_warping_points > 3) {
            VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Error: %d sprite_warping_points", v.no_of_sprite_warping_points);
            v.no_of_sprite_warping_points = 0;
            return -1;
        }
        v.sprite_warping_accuracy = I32(r.GetBits(2));
        v.sprite_brightness_change = I32(r.GetBits(1));
        if (v.sprite_enable == 1) {
            v.low_latency_sprite_enable = I32(r.GetBits(1));
        }
    }
    v.not_8_bit = I32(r.GetBits(1));
    if (v.not_8_bit) {
        v.quant_precision = I32(r.GetBits(4));
        v.bits_per_pixel = I32(r.GetBits(4));
        if (v.bits_per_pixel != 8) {
            VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Error: N-bit not supported");
        }
        if (v.quant_precision != 5) {
            VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Warn:quant precision %d", v.quant_precision);
        }
    } else {
        // Without the not_8_bit flag, quant_precision is 5. It sets the width of vop_quant in
        // ParseVopHeader.
        v.quant_precision = 5;
    }
    if (shape == 3) {
        v.no_gray_quant_update = I32(r.GetBits(1));
        v.composition_method = I32(r.GetBits(1));
        v.linear_composition = I32(r.GetBits(1));
    }
    v.quant_type = I32(r.GetBits(1));
    if (v.quant_type) {
        // The defaults are installed before the load flags are read, so a matrix that is not
        // loaded keeps its default in zigzag order.
        SetDefaultMatrix(kDefaultIntraRaster, v.intra_quant_mat, v.chroma_intra_quant_mat);
        SetDefaultMatrix(kDefaultNonIntraRaster, v.nonintra_quant_mat, v.chroma_nonintra_quant_mat);
        v.load_intra_quant_mat = I32(r.GetBits(1));
        if (v.load_intra_quant_mat) {
            ReadQuantMatrix(v.intra_quant_mat, v.chroma_intra_quant_mat);
        }
        v.load_nonintra_quant_mat = I32(r.GetBits(1));
        if (v.load_nonintra_quant_mat) {
            ReadQuantMatrix(v.nonintra_quant_mat, v.chroma_nonintra_quant_mat);
        }
    }
    // Version 1 streams have no quarter_sample bit, so it is 0.
    v.quarter_sample = v.video_object_layer_verid != 1 ? I32(r.GetBits(1)) : 0;
    v.complexity_estimation_disable = I32(r.GetBits(1));
    if (v.complexity_estimation_disable == 0) {
        // The estimation header is not supported: none of its fields is read.
        VXR_ASSERT(false, MPEG4_SCOPE);
    }
    v.resync_marker_disable = I32(r.GetBits(1));
    v.data_partitioned = I32(r.GetBits(1));
    if (v.data_partitioned) {
        v.reversible_vlc = I32(r.GetBits(1));
    }
    if (v.video_object_layer_verid != 1) {
        v.newpred_enable = I32(r.GetBits(1));
        if (v.newpred_enable) {
            v.requested_upstream_message_type = I32(r.GetBits(2));
            v.newpred_segment_type = I32(r.GetBits(1));
        }
        v.reduced_resolution_vop_enable = I32(r.GetBits(1));
    }
    v.scalability = I32(r.GetBits(1));
    if (v.scalability) {
        v.hierarchy_type = I32(r.GetBits(1));
        v.ref_layer_id = I32(r.GetBits(4));
        v.ref_layer_sampling_direc = I32(r.GetBits(1));
        v.hor_sampling_factor_n = I32(r.GetBits(5));
        v.hor_sampling_factor_m = I32(r.GetBits(5));
        v.vert_sampling_factor_n = I32(r.GetBits(5));
        v.vert_sampling_factor_m = I32(r.GetBits(5));
        v.enhancement_type = I32(r.GetBits(1));
        // Any zero sampling factor turns scalability off for everything that follows, including
        // the shape coding test in ParseVopHeader.
        if (v.hor_sampling_factor_n == 0 || v.hor_sampling_factor_m == 0 || v.vert_sampling_factor_n == 0 ||
            v.vert_sampling_factor_m == 0) {
            v.scalability = 0;
        }
    }
    return 0;
}

// Reads one video object plane header into m_vop and updates the B-VOP temporal distances m_trb
// and m_trd from the running time base. It always returns 0 and leaves the reader rewound.
int MPEG4StreamParser::ParseVopHeader() {
    BitParser& r = m_reader;
    const MPEG4VolHeader& v = m_vol;
    MPEG4VopHeader& p = m_vop;
    // Taken before any field is read. Each return rewinds from this position.
    const uint32_t start = r.GetPosition(false);
    std::memset(&p, 0, sizeof(p));

    p.vop_coding_type = I32(r.GetBits(2));
    const bool isB = p.vop_coding_type == 2;
    int64_t count;
    // A B-VOP counts its seconds from the time base in force before the latest non-B VOP. A non-B
    // VOP saves that base and then advances it.
    if (isB) {
        count = m_prevTimeBase;
    } else {
        m_prevTimeBase = m_timeBase;
        count = m_timeBase;
    }
    // Each 1 bit adds one second to this VOP's count. Only non-B VOPs carry it into m_timeBase.
    while (r.GetBits(1)) {  // modulo_time_base; reads 0 at the end of the data
        p.modulo_time_base++;
        count++;
        if (!isB) {
            m_timeBase++;
        }
    }
    SkipMarkerBit();
    const uint32_t incrementBits = IntegerLog2(static_cast<uint32_t>(v.vop_time_increment_resolution) - 1) + 1;
    p.vop_time_increment = I32(r.GetBits(incrementBits));
    SkipMarkerBit();

    // Absolute time in ticks of the resolution. For example, a resolution of 30000, 2 seconds and
    // an increment of 1001 give t = 61001.
    const int64_t t = count * v.vop_time_increment_resolution + static_cast<uint32_t>(p.vop_time_increment);
    if (!isB) {
        // The newer reference moves to older only if the previous non-B VOP was coded. A not-coded
        // non-B VOP's time is replaced by the next non-B VOP and never becomes the older
        // reference.
        if (m_prevNonBCoded) {
            m_olderRefTime = m_newerRefTime;
        }
        m_newerRefTime = t;
        // When both references have the same time, the previous TRD is kept instead of a zero
        // distance.
        if (t != m_olderRefTime) {
            m_trd[0] = Wrap32(m_newerRefTime - m_olderRefTime);
        }
    } else {
        // TRB is the B-VOP's distance from the older reference, and TRD is the distance between
        // the references. Both are in ticks and wrapped to 32 bits.
        m_trb[0] = Wrap32(t - m_olderRefTime);
        if (v.interlaced) {
            // -1 means the period is still unset. It is fixed once, from the first interlaced
            // B-VOP's distance to its older reference.
            if (m_framePeriod == -1) {
                m_framePeriod = t - m_olderRefTime;
            }
            if (m_olderRefTime < 0 || m_newerRefTime < 0 || m_framePeriod < 0) {
                VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE,
                          L"WARRNING: potential error for trb/trd, just check if you have artifacts in this case");
            }
            if (m_framePeriod == 0) {
                // The B-VOP carries its older reference's time: no field distance can be derived.
                VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"ParseVopHeader() - frame period 0, field distances kept");
            } else {
                const int64_t fp = m_framePeriod;
                // Rounds a time to the nearest whole frame period.
                auto rounded = [fp](int64_t x) { return (x + (fp >> 1)) / fp; };
                // Field distances are twice the frame distances. For fp = 1001, an older reference
                // at 0, t = 1001 and a newer reference at 3003: the frame indices are 0, 1 and 3,
                // so trb[1] = 2 and trd[1] = 6.
                m_trb[1] = Wrap32(2 * (rounded(t) - rounded(m_olderRefTime)));
                m_trd[1] = Wrap32(2 * (rounded(m_newerRefTime) - rounded(m_olderRefTime)));
            }
        }
    }

    p.vop_coded = I32(r.GetBits(1));
    if (!isB) {
        // Records whether this reference was coded, which the next non-B VOP uses when it shifts
        // the references.
        m_prevNonBCoded = p.vop_coded != 0;
    }
    // A not-coded VOP carries no further fields. The rest of m_vop stays zero.
    if (p.vop_coded == 0) {
        r.Seek(static_cast<int32_t>(start) - 4, false);
        return 0;
    }
    if (v.newpred_enable) {
        // The vop_id width is the increment width plus 3, capped at 15 bits.
        const uint32_t idBits = incrementBits + 3 < 15 ? incrementBits + 3 : 15;
        p.vop_id = I32(r.GetBits(idBits));
        p.vop_id_for_prediction_indication = I32(r.GetBits(1));
        if (p.vop_id_for_prediction_indication) {
            p.vop_id_for_prediction = I32(r.GetBits(idBits));
            SkipMarkerBit();
        }
    }
    const int32_t shape = v.video_object_layer_shape;
    const int32_t type = p.vop_coding_type;
    // Rounding type is read for P-VOPs and for S-VOPs that use sprite_enable 2. I-VOPs and B-VOPs
    // keep 0.
    if (shape != 2 && (type == 1 || (type == 3 && v.sprite_enable == 2))) {
        p.vop_rounding_type = I32(r.GetBits(1));
    }
    // Only I-VOPs and P-VOPs of rectangular layers with reduced resolution enabled carry this bit.
    if (v.reduced_resolution_vop_enable && shape == 0 && (type == 1 || type == 0)) {
        p.vop_reduced_resolution = I32(r.GetBits(1));
    }
    // Non-rectangular layers carry the VOP's own size and position.
    if (shape != 0) {
        if (!(v.sprite_enable == 1 && type == 0)) {
            p.vop_width = I32(r.GetBits(13));
            SkipMarkerBit();
            p.vop_height = I32(r.GetBits(13));
            SkipMarkerBit();
            p.vop_horizontal_mc_spatial_ref = I32(r.GetBits(13));
            SkipMarkerBit();
            p.vop_vertical_mc_spatial_ref = I32(r.GetBits(13));
            SkipMarkerBit();
        }
        if (shape != 2 && v.scalability && v.enhancement_type) {
            p.background_composition = I32(r.GetBits(1));
        }
        p.change_conv_ratio_disable = I32(r.GetBits(1));
        p.vop_constant_alpha = I32(r.GetBits(1));
        if (p.vop_constant_alpha) {
            p.vop_constant_alpha_value = I32(r.GetBits(8));
        }
    }
    // Complexity estimation is not supported (see the VOL): nothing of it is read here.
    if (shape != 2) {
        // Interlaced layers add field order and alternate scan flags after intra_dc_vlc_thr.
        p.intra_dc_vlc_thr = I32(r.GetBits(3));
        if (v.interlaced) {
            p.top_field_first = I32(r.GetBits(1));
            p.alternate_vertical_scan_flag = I32(r.GetBits(1));
        }
    }
    // Leaves with the fields read so far. Quantiser and f_codes stay zero for sprite VOPs.
    if (type == 3 && (v.sprite_enable == 1 || v.sprite_enable == 2)) {
        // The sprite trajectory is not read: the S-VOP's record carries the layer's
        // sprite_enable, which the decoder refuses, instead of the picture vanishing.
        r.Seek(static_cast<int32_t>(start) - 4, false);
        return 0;
    }
    if (shape == 2) {
        VXR_ASSERT(false, MPEG4_SCOPE);
    } else {
        // The width comes from the layer's quant_precision, 5 unless the layer says otherwise. The
        // mask keeps it within 0 to 31 bits.
        p.vop_quant = I32(r.GetBits(static_cast<uint32_t>(v.quant_precision) & 31));
        if (type != 0) {
            // I-VOPs carry no forward f_code, and only B-VOPs carry a backward one.
            p.vop_fcode_forward = I32(r.GetBits(3));
        }
        if (type == 2) {
            p.vop_fcode_backward = I32(r.GetBits(3));
        }
        // vop_shape_coding_type is read only for non-I VOPs of non-rectangular layers without
        // scalability.
        if (!v.scalability && shape != 0 && type != 0) {
            p.vop_shape_coding_type = I32(r.GetBits(1));
        }
    }
    // Rewinds to four below the start position, in the units GetPosition(false) reports. This is
    // the same place as the two earlier exits, so the caller finds the reader there whichever way
    // the header ended.
    r.Seek(static_cast<int32_t>(start) - 4, false);
    return 0;
}

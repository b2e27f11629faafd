// Reading of the VC-1 sequence header, entry point and the first picture-header fields into the
// record's blocks, and the removal of emulation prevention before a header is read. Shared by
// the VC-1 advanced-profile and WMV3 engines; header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bitparser.h"
#include "vc1/vc1parseddata.h"
#include "vc1/vc1tables.h"

// Copies src into dst without the emulation-prevention bytes (the 03 of 00 00 03 followed by a
// byte of 0 to 3, or by the end of the data). Returns the bytes written, at most capacity.
inline size_t VC1RemoveEmulationPrevention(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity) {
    size_t out = 0;
    // Counts consecutive zero bytes written to dst. It is reset after a removed 03, so in 00 00 03
    // 03 only the first 03 is dropped.
    int zeros = 0;
    // Once dst is full, the rest of src is ignored without any error being reported.
    for (size_t i = 0; i < size && out < capacity; i++) {
        const uint8_t b = src[i];
        // Example: 00 00 03 00 00 03 01 becomes 00 00 00 00 01, while 00 00 03 04 is kept whole. A
        // 03 that ends the data after two zeros is dropped.
        if (zeros >= 2 && b == 3 && (i + 1 == size || src[i + 1] <= 3)) {
            zeros = 0;
            continue;
        }
        dst[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// PROFILE as the record keeps it: 0, 1, or 2 for both 2 and 3.
inline uint8_t VC1ReadProfile(BitParser& r) {
    const uint32_t profile = r.GetBits(2);
    // Example: the bits 11 (3) and 10 (2) both give 2.
    return static_cast<uint8_t>(profile >= 2 ? 2 : profile);
}

// The advanced-profile sequence header after PROFILE. The largest coded size is raised to the
// header's maximum when it is 0 or smaller.
inline void VC1ReadAdvancedSequenceHeader(BitParser& r, VC1SequenceAdvanced& s, uint32_t* pMaxWidth,
                                          uint32_t* pMaxHeight) {
    s.LEVEL = static_cast<uint8_t>(r.GetBits(3));
    s.COLORDIFF_FORMAT = static_cast<uint8_t>(r.GetBits(2));
    s.FRMRTQ_POSTPROC = static_cast<uint8_t>(r.GetBits(3));
    s.BITRTQ_POSTPROC = static_cast<uint8_t>(r.GetBits(5));
    s.POSTPROCFLAG = static_cast<uint8_t>(r.GetBits(1));
    // The field holds half the size minus one. Example: 959 gives 1920. The range is 2 to 8192,
    // which fits uint16_t.
    s.MAX_CODED_WIDTH = static_cast<uint16_t>(2 * r.GetBits(12) + 2);
    s.MAX_CODED_HEIGHT = static_cast<uint16_t>(2 * r.GetBits(12) + 2);
    // The caller's maximum is only ever raised. Example: 1920 stays 1920 when the header says
    // 1280.
    if (*pMaxWidth == 0 || *pMaxWidth < s.MAX_CODED_WIDTH) *pMaxWidth = s.MAX_CODED_WIDTH;
    if (*pMaxHeight == 0 || *pMaxHeight < s.MAX_CODED_HEIGHT) *pMaxHeight = s.MAX_CODED_HEIGHT;
    s.PULLDOWN = static_cast<uint8_t>(r.GetBits(1));
    s.INTERLACE = static_cast<uint8_t>(r.GetBits(1));
    s.TFCNTRFLAG = static_cast<uint8_t>(r.GetBits(1));
    s.FINTERPFLAG = static_cast<uint8_t>(r.GetBits(1));
    s.SEQ_RESERVED = static_cast<uint8_t>(r.GetBits(1));
    s.PSF = static_cast<uint8_t>(r.GetBits(1));
    s.DISPLAY_EXT = static_cast<uint8_t>(r.GetBits(1));
    if (s.DISPLAY_EXT) {
        s.DISP_HORIZ_SIZE = static_cast<uint16_t>(r.GetBits(14));
        s.DISP_VERT_SIZE = static_cast<uint16_t>(r.GetBits(14));
        s.ASPECT_RATIO_FLAG = static_cast<uint8_t>(r.GetBits(1));
        if (s.ASPECT_RATIO_FLAG) {
            s.ASPECT_RATIO = static_cast<uint8_t>(r.GetBits(4));
            if (s.ASPECT_RATIO == 15) {
                s.ASPECT_HORIZ_SIZE = static_cast<uint8_t>(r.GetBits(8));
                s.ASPECT_VERT_SIZE = static_cast<uint8_t>(r.GetBits(8));
            }
        }
        s.FRAMERATE_FLAG = static_cast<uint8_t>(r.GetBits(1));
        if (s.FRAMERATE_FLAG) {
            s.FRAMERATEIND = static_cast<uint8_t>(r.GetBits(1));
            if (s.FRAMERATEIND) {
                // FRAMERATEEXP holds either the 16-bit form derived here or, below, NR in bits 0-7
                // and DR in bits 8-11. FRAMERATEIND tells which form it is. Example: NR 1 and DR 2
                // give 0x201.
                s.FRAMERATEEXP = static_cast<uint16_t>((r.GetBits(16) + 8) >> 3);
            } else {
                const uint32_t nr = r.GetBits(8);
                const uint32_t dr = r.GetBits(4);
                s.FRAMERATEEXP = static_cast<uint16_t>(nr | (dr << 8));
            }
        }
        s.COLOR_FORMAT_FLAG = static_cast<uint8_t>(r.GetBits(1));
        if (s.COLOR_FORMAT_FLAG) {
            s.COLOR_PRIM = static_cast<uint8_t>(r.GetBits(8));
            s.TRANSFER_CHAR = static_cast<uint8_t>(r.GetBits(8));
            s.MATRIX_COEF = static_cast<uint8_t>(r.GetBits(8));
        }
    }
    s.HRD_PARAM_FLAG = static_cast<uint8_t>(r.GetBits(1));
    if (s.HRD_PARAM_FLAG) {
        s.HRD_NUM_LEAKY_BUCKETS = static_cast<uint8_t>(r.GetBits(5));
        s.BIT_RATE_EXPONENT = static_cast<uint8_t>(r.GetBits(4));
        s.BUFFER_SIZE_EXPONENT = static_cast<uint8_t>(r.GetBits(4));
        // One rate and buffer pair is read per leaky bucket, with the count taken from the 5 bits
        // above.
        for (uint32_t n = 0; n < s.HRD_NUM_LEAKY_BUCKETS; n++) {
            s.HRD_RATE[n] = static_cast<uint16_t>(r.GetBits(16));
            s.HRD_BUFFER[n] = static_cast<uint16_t>(r.GetBits(16));
        }
    }
}

// The advanced-profile entry point. Coded sizes larger than the maximum raise it (and the
// largest coded size).
inline void VC1ReadEntryPoint(BitParser& r, VC1SequenceAdvanced& s, uint32_t* pMaxWidth, uint32_t* pMaxHeight) {
    s.BROKEN_LINK = static_cast<uint8_t>(r.GetBits(1));
    s.CLOSED_ENTRY = static_cast<uint8_t>(r.GetBits(1));
    s.PANSCAN_FLAG = static_cast<uint8_t>(r.GetBits(1));
    s.REFDIST_FLAG = static_cast<uint8_t>(r.GetBits(1));
    s.LOOPFILTER = static_cast<uint8_t>(r.GetBits(1));
    s.FASTUVMC = static_cast<uint8_t>(r.GetBits(1));
    s.EXTENDED_MV = static_cast<uint8_t>(r.GetBits(1));
    s.DQUANT = static_cast<uint8_t>(r.GetBits(2));
    s.VSTRANSFORM = static_cast<uint8_t>(r.GetBits(1));
    s.OVERLAP = static_cast<uint8_t>(r.GetBits(1));
    s.QUANTIZER = static_cast<uint8_t>(r.GetBits(2));
    // HRD_FULLNESS depends on the sequence header's HRD fields, so the entry point must be read
    // after the sequence header into the same structure.
    if (s.HRD_PARAM_FLAG) {
        for (uint32_t n = 0; n < s.HRD_NUM_LEAKY_BUCKETS; n++) {
            s.HRD_FULLNESS[n] = static_cast<uint8_t>(r.GetBits(8));
        }
    }
    s.CODED_SIZE_FLAG = static_cast<uint8_t>(r.GetBits(1));
    // Example: with maximum 1280x720 and a coded size of 1920x1080, the caller's maximum and
    // MAX_CODED_* both become 1920x1080. Without the flag, the coded size is the header's maximum.
    if (s.CODED_SIZE_FLAG) {
        s.CODED_WIDTH = static_cast<uint16_t>(2 * r.GetBits(12) + 2);
        s.CODED_HEIGHT = static_cast<uint16_t>(2 * r.GetBits(12) + 2);
        if (s.CODED_WIDTH > *pMaxWidth) *pMaxWidth = s.CODED_WIDTH;
        if (s.CODED_HEIGHT > *pMaxHeight) *pMaxHeight = s.CODED_HEIGHT;
        if (s.CODED_WIDTH > s.MAX_CODED_WIDTH) s.MAX_CODED_WIDTH = s.CODED_WIDTH;
        if (s.CODED_HEIGHT > s.MAX_CODED_HEIGHT) s.MAX_CODED_HEIGHT = s.CODED_HEIGHT;
    } else {
        s.CODED_WIDTH = s.MAX_CODED_WIDTH;
        s.CODED_HEIGHT = s.MAX_CODED_HEIGHT;
    }
    if (s.EXTENDED_MV) {
        s.EXTENDED_DMV = static_cast<uint8_t>(r.GetBits(1));
    }
    s.RANGE_MAPY_FLAG = static_cast<uint8_t>(r.GetBits(1));
    // The value is zeroed when the flag is off, so a value from an earlier entry point does not
    // remain.
    s.RANGE_MAPY = s.RANGE_MAPY_FLAG ? static_cast<uint8_t>(r.GetBits(3)) : 0;
    s.RANGE_MAPUV_FLAG = static_cast<uint8_t>(r.GetBits(1));
    s.RANGE_MAPUV = s.RANGE_MAPUV_FLAG ? static_cast<uint8_t>(r.GetBits(3)) : 0;
}

// The simple/main sequence-header fields after PROFILE, up to FINTERPFLAG.
inline void VC1ReadSimpleMainFields(BitParser& r, VC1SequenceSimpleMain& s) {
    // All fields are fixed-width and read unconditionally, so they must be read in exactly this
    // order.
    s.WMV_RES_SM_HI = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_RES_SM = static_cast<uint8_t>(r.GetBits(1));
    s.FRMRTQ_POSTPROC = static_cast<uint8_t>(r.GetBits(3));
    s.BITRTQ_POSTPROC = static_cast<uint8_t>(r.GetBits(5));
    s.WMV_LOOPFILTER = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_RESERVED3 = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_MULTIRES = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_RESERVED4 = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_FASTUVMC = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_EXTENDED_MV = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_DQUANT = static_cast<uint8_t>(r.GetBits(2));
    s.WMV_VSTRANSFORM = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_RESERVED5 = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_OVERLAP = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_SYNCMARKER = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_RANGE_RED = static_cast<uint8_t>(r.GetBits(1));
    s.WMV_MAXBFRAMES = static_cast<uint8_t>(r.GetBits(3));
    s.WMV_QUANTIZER = static_cast<uint8_t>(r.GetBits(2));
    s.WMV_FINTERPFLAG = static_cast<uint8_t>(r.GetBits(1));
}

// The advanced-profile picture-header fields the decoder needs, from the frame's first bit
// after its start code: FCM, the picture types, TFF, RFF and RPTFRM.
inline void VC1ReadAdvancedPictureHeader(BitParser& r, const VC1SequenceAdvanced& s, VC1PictureBlock& p) {
    // FCM is reset before the profile test, so other profiles leave it at 0 and every other field
    // untouched.
    p.FCM = 0;
    if (s.PROFILE != 2) {
        return;
    }
    if (s.INTERLACE) {
        // Bits 0, 10 and 11 give FCM 0, 1 and 2.
        if (r.GetBits(1)) {
            p.FCM = static_cast<uint8_t>(r.GetBits(1) ? 2 : 1);
        }
    }
    if (p.FCM == 2) {
        // In a field pair, each field takes its own type from the table row chosen by FPTYPE.
        const uint32_t fptype = r.GetBits(3);
        p.PictureType[0] = FieldPairTypes[fptype][0];
        p.PictureType[1] = FieldPairTypes[fptype][1];
    } else {
        const int32_t ptype = DecodeVLC(r, PTypeCodes);
        // On an unrecognised code, PictureType, TFF, RFF and RPTFRM keep their previous values.
        if (ptype < 0) {
            return;
        }
        p.PictureType[0] = ptype;
        p.PictureType[1] = ptype;
    }
    if (s.TFCNTRFLAG) {
        // TFCNTR is skipped so that the reader reaches the TFF, RFF and RPTFRM bits.
        r.GetBits(8);  // TFCNTR
    }
    // Interlaced content not coded as PSF carries TFF and RFF, defaulting to top field first with
    // no repeat when PULLDOWN is off. Otherwise only RPTFRM is set.
    if (s.INTERLACE && !s.PSF) {
        if (s.PULLDOWN) {
            p.TFF = static_cast<uint8_t>(r.GetBits(1));
            p.RFF = static_cast<uint8_t>(r.GetBits(1));
        } else {
            p.TFF = 1;
            p.RFF = 0;
        }
    } else {
        p.RPTFRM = s.PULLDOWN ? static_cast<uint8_t>(r.GetBits(2)) : 0;
    }
}

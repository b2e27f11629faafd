// The parsed-picture record of the VC-1 advanced-profile and WMV3 parser engines: the sequence
// state (in one of two layouts, told apart by the codec id and PROFILE), the picture state of
// the first picture-layer fields, and the picture's coded bytes. The byte layout is a contract
// with the decoder; it holds no addresses, so it is the same on 32-bit and 64-bit machines.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one picture's coded bytes.
#define VC1_MAX_BITSTREAM_SIZE 0x100000u  // 1,048,576 bytes

#pragma pack(push, 1)
// Sequence header and entry point of the advanced profile.
struct VC1SequenceAdvanced {
    uint8_t PROFILE;  // 2 for the advanced profile
    uint8_t reserved0;
    uint8_t LEVEL;
    uint8_t COLORDIFF_FORMAT;
    uint8_t FRMRTQ_POSTPROC;
    uint8_t BITRTQ_POSTPROC;
    uint8_t POSTPROCFLAG;
    uint8_t reserved1;
    uint16_t MAX_CODED_WIDTH;   // pixels: 2 * field + 2, raised by larger entry-point sizes
    uint16_t MAX_CODED_HEIGHT;
    uint8_t PULLDOWN;
    uint8_t INTERLACE;
    uint8_t TFCNTRFLAG;
    uint8_t FINTERPFLAG;
    uint8_t SEQ_RESERVED;
    uint8_t PSF;
    uint8_t DISPLAY_EXT;
    uint8_t reserved2;
    uint16_t DISP_HORIZ_SIZE;
    uint16_t DISP_VERT_SIZE;
    uint8_t ASPECT_RATIO_FLAG;
    uint8_t ASPECT_RATIO;
    uint8_t ASPECT_HORIZ_SIZE;
    uint8_t ASPECT_VERT_SIZE;
    uint8_t FRAMERATE_FLAG;
    uint8_t FRAMERATEIND;
    uint16_t FRAMERATEEXP;  // (FRAMERATEEXP + 8) >> 3, or FRAMERATENR | FRAMERATEDR << 8
    uint8_t COLOR_FORMAT_FLAG;
    uint8_t COLOR_PRIM;
    uint8_t TRANSFER_CHAR;
    uint8_t MATRIX_COEF;
    uint8_t HRD_PARAM_FLAG;
    uint8_t HRD_NUM_LEAKY_BUCKETS;
    uint8_t BIT_RATE_EXPONENT;
    uint8_t BUFFER_SIZE_EXPONENT;
    uint16_t HRD_RATE[32];
    uint16_t HRD_BUFFER[32];
    // entry point
    uint8_t BROKEN_LINK;
    uint8_t CLOSED_ENTRY;
    uint8_t PANSCAN_FLAG;
    uint8_t REFDIST_FLAG;
    uint8_t LOOPFILTER;
    uint8_t FASTUVMC;
    uint8_t EXTENDED_MV;
    uint8_t DQUANT;
    uint8_t VSTRANSFORM;
    uint8_t OVERLAP;
    uint8_t QUANTIZER;
    uint8_t HRD_FULLNESS[32];
    uint8_t CODED_SIZE_FLAG;
    uint16_t CODED_WIDTH;
    uint16_t CODED_HEIGHT;
    uint8_t EXTENDED_DMV;
    uint8_t RANGE_MAPY_FLAG;
    uint8_t RANGE_MAPY;
    uint8_t RANGE_MAPUV_FLAG;
    uint8_t RANGE_MAPUV;
    uint8_t reserved3[3];
};

// Sequence header of the simple and main profiles (WMV3).
struct VC1SequenceSimpleMain {
    uint8_t PROFILE;  // 0 simple, 1 main
    uint8_t reserved0;
    uint8_t WMV_RES_SM_HI;
    uint8_t WMV_RES_SM;
    uint8_t FRMRTQ_POSTPROC;
    uint8_t BITRTQ_POSTPROC;
    uint8_t WMV_LOOPFILTER;
    uint8_t WMV_RESERVED3;
    uint8_t WMV_MULTIRES;
    uint8_t WMV_RESERVED4;
    uint8_t WMV_FASTUVMC;
    uint8_t WMV_EXTENDED_MV;
    uint8_t WMV_DQUANT;
    uint8_t WMV_VSTRANSFORM;
    uint8_t WMV_RESERVED5;
    uint8_t WMV_OVERLAP;
    uint8_t WMV_SYNCMARKER;
    uint8_t WMV_RANGE_RED;
    uint8_t WMV_MAXBFRAMES;
    uint8_t WMV_QUANTIZER;
    uint8_t WMV_FINTERPFLAG;
    uint8_t WMV_RESERVED6;
    uint16_t WMV_WIDTH;   // WMV3: macroblocks; VC-1 engine: pixels
    uint16_t WMV_HEIGHT;
    uint8_t WMV_RESPIC;
    uint8_t reserved1[197];
};

union VC1SequenceBlock {
    VC1SequenceAdvanced adv;
    VC1SequenceSimpleMain sm;
    uint8_t bytes[224];
};

struct VC1PictureBlock {
    int32_t PictureType[2];  // 0 I, 1 P, 2 B, 3 BI, 4 skipped; [1] the second field's
    int32_t SecondField;     // the current type is PictureType[SecondField]
    uint8_t FCM;             // 0 progressive, 1 frame-interlaced, 2 field-interlaced
    uint8_t reserved0[3];
    uint8_t TFF;
    uint8_t RFF;
    uint8_t RPTFRM;
    uint8_t reserved1[3];
    uint8_t BFRACTION;  // WMV3 B pictures: B-fraction code value
    uint8_t reserved2;
    uint8_t MVRANGE;
    uint8_t PQUANT;
    uint8_t reserved3[9];
    uint8_t HALFQP;
    uint8_t reserved4[9];
    uint8_t BF;
    uint8_t reserved5[2];
    uint8_t PQINDEX;
    uint8_t reserved6[33];
    uint8_t RangeRedScale[2];  // 16 when the picture's RANGEREDFRM is 1, else 8
};

struct VXRVC1ParsedData {
    int32_t SliceCount;    // always 1: the whole picture is one slice
    int32_t PictureCount;  // records this parser emitted before this one
    VC1SequenceBlock SequenceBlock;
    VC1PictureBlock PictureBlock;
    uint8_t Bitstream[VC1_MAX_BITSTREAM_SIZE];  // zero-filled up to BitstreamSize
    int32_t BitstreamSize;  // coded length rounded up to a multiple of 128
};
#pragma pack(pop)

#define VC1_RECORD_OFFSET(field) (offsetof(VXRVC1ParsedData, SequenceBlock) + offsetof(VC1SequenceAdvanced, field))
static_assert(sizeof(VC1SequenceAdvanced) == 224, "VC1SequenceAdvanced layout");
static_assert(sizeof(VC1SequenceSimpleMain) == 224, "VC1SequenceSimpleMain layout");
static_assert(VC1_RECORD_OFFSET(MAX_CODED_WIDTH) == 16, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(DISP_HORIZ_SIZE) == 28, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(FRAMERATEEXP) == 38, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(HRD_RATE) == 48, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(HRD_BUFFER) == 112, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(BROKEN_LINK) == 176, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(QUANTIZER) == 186, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(HRD_FULLNESS) == 187, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(CODED_SIZE_FLAG) == 219, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(CODED_WIDTH) == 220, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(EXTENDED_DMV) == 224, "VC1SequenceAdvanced layout");
static_assert(VC1_RECORD_OFFSET(RANGE_MAPUV) == 228, "VC1SequenceAdvanced layout");
static_assert(offsetof(VC1SequenceSimpleMain, WMV_RES_SM_HI) == 2, "VC1SequenceSimpleMain layout");
static_assert(offsetof(VC1SequenceSimpleMain, WMV_RESERVED6) == 21, "VC1SequenceSimpleMain layout");
static_assert(offsetof(VC1SequenceSimpleMain, WMV_WIDTH) == 22, "VC1SequenceSimpleMain layout");
static_assert(offsetof(VC1SequenceSimpleMain, WMV_RESPIC) == 26, "VC1SequenceSimpleMain layout");
static_assert(sizeof(VC1PictureBlock) == 84, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, FCM) == 12, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, TFF) == 16, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, BFRACTION) == 22, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, MVRANGE) == 24, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, PQUANT) == 25, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, HALFQP) == 35, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, BF) == 45, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, PQINDEX) == 48, "VC1PictureBlock layout");
static_assert(offsetof(VC1PictureBlock, RangeRedScale) == 82, "VC1PictureBlock layout");
static_assert(offsetof(VXRVC1ParsedData, SequenceBlock) == 8, "VXRVC1ParsedData layout");
static_assert(offsetof(VXRVC1ParsedData, PictureBlock) == 232, "VXRVC1ParsedData layout");
static_assert(offsetof(VXRVC1ParsedData, Bitstream) == 316, "VXRVC1ParsedData layout");
static_assert(offsetof(VXRVC1ParsedData, BitstreamSize) == 1048892, "VXRVC1ParsedData layout");
static_assert(sizeof(VXRVC1ParsedData) == 1048896, "VXRVC1ParsedData layout");
#undef VC1_RECORD_OFFSET

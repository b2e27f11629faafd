// DXVA compressed-buffer structures, decoder profile identifiers, the no-encryption
// identifier, the compressed-buffer type numbers and the decoder configuration record.
//
// Every record is packed to 1 byte as the platform packs them and holds no address, so
// sizes and offsets are the same on 32 and 64 bits; the static_asserts pin them.
#pragma once

#include <win_types.h>

#include <cstddef>

// These typedefs give the 1- and 2-byte field types, and the size checks at the end depend on
// their widths. For example, the short H.264 slice record is 4 + 4 + 2 = 10 bytes only if USHORT
// is 2 bytes.
typedef unsigned char UCHAR;
typedef unsigned short USHORT;
typedef short SHORT;

// ---------------------------------------------------------------------------
// Decoder profiles
// ---------------------------------------------------------------------------
DEFINE_GUID(DXVA2_ModeMPEG2_VLD, 0xEE27417F, 0x5E28, 0x4E65, 0xBE, 0xEA, 0x1D, 0x26, 0xB5, 0x08, 0xAD, 0xC9);
// Each DEFINE_GUID line names one decoding mode by a 128-bit identifier. The numbers must match
// the identifiers the driver reports bit for bit, so copy them exactly as written.
DEFINE_GUID(DXVA2_ModeMPEG2_IDCT, 0xBF22AD00, 0x03EA, 0x4690, 0x80, 0x77, 0x47, 0x33, 0x46, 0x20, 0x9B, 0x7E);
DEFINE_GUID(DXVA2_ModeH264_E, 0x1B81BE68, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);
DEFINE_GUID(DXVA2_ModeWMV9_C, 0x1B81BE94, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);
DEFINE_GUID(DXVA2_ModeVC1_C, 0x1B81BEA2, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);
DEFINE_GUID(DXVA2_ModeVC1_D, 0x1B81BEA3, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);
DEFINE_GUID(DXVA_ModeH264_VLD_Stereo_NoFGT, 0xF9AACCBB, 0xC2B6, 0x4CFC, 0x87, 0x79, 0x57, 0x07, 0xB1, 0x76, 0x05, 0x52);
DEFINE_GUID(DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC, 0xED418A9F, 0x010D, 0x4EDA, 0x9A, 0xE3, 0x9A, 0x65, 0x35, 0x8D, 0x8D,
            0x2E);
DEFINE_GUID(DXVA_ModeHEVC_VLD_Main, 0x5B11D51B, 0x2F4C, 0x4452, 0xBC, 0xC3, 0x09, 0xF2, 0xA1, 0x16, 0x0C, 0xC0);

// Profiles of the adapter maker's driver.
DEFINE_GUID(DXVA_ModeMPEG4pt2_VLD_ZTX, 0x7C74ADC6, 0xE2BA, 0x4ADE, 0x86, 0xDE, 0x30, 0xBE, 0xAB, 0xB4, 0x0C, 0xC1);
// These adapter-maker profiles sit beside the common ones, so the list of modes a caller checks
// can include them too.
DEFINE_GUID(DXVA_ModeH264_MVC_ZTX, 0x9901CCD3, 0xCA12, 0x4B7E, 0x86, 0x7A, 0xE2, 0x22, 0x3D, 0x92, 0x55, 0xC3);
DEFINE_GUID(DXVA_ModeMJPEG_VLD_ZTX, 0xD1C20509, 0xAE7B, 0x4E72, 0xAE, 0x3B, 0x49, 0xF8, 0x8D, 0x58, 0x99, 0x2F);

// Compressed buffers, their contents and the decoder configuration are not encrypted.
DEFINE_GUID(DXVA_NoEncrypt, 0x1B81BED0, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);

// ---------------------------------------------------------------------------
// Compressed-buffer types (the same numbers in both decoding interfaces)
// ---------------------------------------------------------------------------
#define DXVA2_PictureParametersBufferType 0
// The buffer type numbers are consecutive from 0 through 8. DXVA2_NumBufferTypes is one past the
// last, so it can size an array indexed by buffer type. A new type must take 9 and push the count
// up to 10.
#define DXVA2_MacroBlockControlBufferType 1
#define DXVA2_ResidualDifferenceBufferType 2
#define DXVA2_DeblockingControlBufferType 3
#define DXVA2_InverseQuantizationMatrixBufferType 4
#define DXVA2_SliceControlBufferType 5
#define DXVA2_BitStreamDateBufferType 6
#define DXVA2_MotionVectorBuffer 7
#define DXVA2_FilmGrainBuffer 8
#define DXVA2_NumBufferTypes 9

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Decoder configuration record
// ---------------------------------------------------------------------------
typedef struct _DXVA2_ConfigPictureDecode {
    // The three 16-byte encryption identifiers fill the first 48 bytes, which puts
    // ConfigBitstreamRaw at offset 48, as pinned below.
    GUID guidConfigBitstreamEncryption;
    GUID guidConfigMBcontrolEncryption;
    GUID guidConfigResidDiffEncryption;
    // The twelve UINT flags run from 48 to 95. With 4 bytes each, Config4GroupedCoefs lands at 48
    // + 11 × 4 = 92.
    UINT ConfigBitstreamRaw;
    UINT ConfigMBcontrolRasterOrder;
    UINT ConfigResidDiffHost;
    UINT ConfigSpatialResid8;
    UINT ConfigResid8Subtraction;
    UINT ConfigSpatialHost8or9Clipping;
    UINT ConfigSpatialResidInterleaved;
    UINT ConfigIntraResidUnsigned;
    UINT ConfigResidDiffAccelerator;
    UINT ConfigHostInverseScan;
    UINT ConfigSpecificIDCT;
    UINT Config4GroupedCoefs;
    // The two trailing USHORTs take bytes 96 to 99, which makes the record 100 bytes.
    USHORT ConfigMinRenderTargetBuffCount;
    USHORT ConfigDecoderSpecific;
} DXVA2_ConfigPictureDecode;

// ---------------------------------------------------------------------------
// H.264
// ---------------------------------------------------------------------------
typedef struct _DXVA_PicEntry_H264 {
    // The union lets a reference be read or written either as the 7-bit index plus flag, or as the
    // whole byte through bPicEntry. Writing bPicEntry replaces both fields at once. The 7 + 1 bits
    // fill exactly one byte.
    union {
        struct {
            UCHAR Index7Bits : 7;
            UCHAR AssociatedFlag : 1;
        };
        UCHAR bPicEntry;
    };
} DXVA_PicEntry_H264;

// The fields from the picture size to slice_group_change_rate_minus1, shared by the plain
// and the multiview picture parameters.
#define DXVA_PICPARAMS_H264_COMMON_FIELDS              \
    USHORT wFrameWidthInMbsMinus1;                     \
    USHORT wFrameHeightInMbsMinus1;                    \
    DXVA_PicEntry_H264 CurrPic;                        \
    UCHAR num_ref_frames;                              \
    union {                                            \
        struct {                                       \
            USHORT field_pic_flag : 1;                 \
            USHORT MbaffFrameFlag : 1;                 \
            USHORT residual_colour_transform_flag : 1; \
            USHORT sp_for_switch_flag : 1;             \
            USHORT chroma_format_idc : 2;              \
            USHORT RefPicFlag : 1;                     \
            USHORT constrained_intra_pred_flag : 1;    \
            USHORT weighted_pred_flag : 1;             \
            USHORT weighted_bipred_idc : 2;            \
            USHORT MbsConsecutiveFlag : 1;             \
            USHORT frame_mbs_only_flag : 1;            \
            USHORT transform_8x8_mode_flag : 1;        \
            USHORT MinLumaBipredSize8x8Flag : 1;       \
            USHORT IntraPicFlag : 1;                   \
        };                                             \
        USHORT wBitFields;                             \
    };                                                 \
    UCHAR bit_depth_luma_minus8;                       \
    UCHAR bit_depth_chroma_minus8;                     \
    USHORT Reserved16Bits;                             \
    UINT StatusReportFeedbackNumber;                   \
    DXVA_PicEntry_H264 RefFrameList[16];               \
    INT CurrFieldOrderCnt[2];                          \
    INT FieldOrderCntList[16][2];                      \
    CHAR pic_init_qs_minus26;                          \
    CHAR chroma_qp_index_offset;                       \
    CHAR second_chroma_qp_index_offset;                \
    UCHAR ContinuationFlag;                            \
    CHAR pic_init_qp_minus26;                          \
    UCHAR num_ref_idx_l0_active_minus1;                \
    UCHAR num_ref_idx_l1_active_minus1;                \
    UCHAR Reserved8BitsA;                              \
    USHORT FrameNumList[16];                           \
    UINT UsedForReferenceFlags;                        \
    USHORT NonExistingFrameFlags;                      \
    USHORT frame_num;                                  \
    UCHAR log2_max_frame_num_minus4;                   \
    UCHAR pic_order_cnt_type;                          \
    UCHAR log2_max_pic_order_cnt_lsb_minus4;           \
    UCHAR delta_pic_order_always_zero_flag;            \
    UCHAR direct_8x8_inference_flag;                   \
    UCHAR entropy_coding_mode_flag;                    \
    UCHAR pic_order_present_flag;                      \
    UCHAR num_slice_groups_minus1;                     \
    UCHAR slice_group_map_type;                        \
    UCHAR deblocking_filter_control_present_flag;      \
    UCHAR redundant_pic_cnt_present_flag;              \
    UCHAR Reserved8BitsB;                              \
    USHORT slice_group_change_rate_minus1;

// The shared fields end at byte 229, and the 810-byte SliceGroupMap follows at 230, giving 230 +
// 810 = 1040 bytes. A change to the shared field list moves every offset pinned below for both
// this record and the multiview one.
typedef struct _DXVA_PicParams_H264 {
    DXVA_PICPARAMS_H264_COMMON_FIELDS
    UCHAR SliceGroupMap[810];
} DXVA_PicParams_H264;

// The multiview record reuses the same shared fields but has no slice group map. Its own fields
// start right at 230, where the plain record's SliceGroupMap begins.
typedef struct _DXVA_PicParams_H264_MVC {
    DXVA_PICPARAMS_H264_COMMON_FIELDS
    UCHAR num_views_minus1;
    // Because of 1-byte packing, view_id starts at the odd offset 231. The USHORT arrays after it
    // are likewise not on 2-byte boundaries, so code must not take their addresses assuming
    // natural alignment.
    USHORT view_id[16];
    UCHAR num_anchor_refs_l0[16];
    // Each 16 × 16 USHORT table is 512 bytes, and each one-byte-per-entry count array is 16 bytes.
    // So anchor_ref_l0 spans 279 to 790, and num_anchor_refs_l1 begins at 791.
    USHORT anchor_ref_l0[16][16];
    UCHAR num_anchor_refs_l1[16];
    USHORT anchor_ref_l1[16][16];
    UCHAR num_non_anchor_refs_l0[16];
    USHORT non_anchor_ref_l0[16][16];
    UCHAR num_non_anchor_refs_l1[16];
    USHORT non_anchor_ref_l1[16][16];
    USHORT curr_view_id;
    UCHAR anchor_pic_flag;
    UCHAR inter_view_flag;
    // ViewIDList starts at 2379 and holds 16 USHORTs, ending the record at 2379 + 32 = 2411.
    USHORT ViewIDList[16];
} DXVA_PicParams_H264_MVC;

#undef DXVA_PICPARAMS_H264_COMMON_FIELDS

// Six 4×4 lists of 16 bytes take 96 bytes, and two 8×8 lists of 64 bytes take 128 more, for 224 in
// total.
typedef struct _DXVA_Qmatrix_H264 {
    UCHAR bScalingLists4x4[6][16];
    UCHAR bScalingLists8x8[2][64];
} DXVA_Qmatrix_H264;

// The short slice record is a byte-for-byte prefix of the long one. Its three fields sit at
// offsets 0, 4 and 8 in both records, so code reading only these can treat either record the same
// way.
typedef struct _DXVA_Slice_H264_Short {
    UINT BSNALunitDataLocation;  // byte offset of the slice's start code in the bitstream buffer
    UINT SliceBytesInBuffer;
    USHORT wBadSliceChopping;
} DXVA_Slice_H264_Short;

typedef struct _DXVA_Slice_H264_Long {
    UINT BSNALunitDataLocation;
    UINT SliceBytesInBuffer;
    USHORT wBadSliceChopping;
    // The long record's own fields begin at offset 10. The byte fields from slice_type to
    // Reserved8Bits fill 16 to 23, so RefPicList starts at 24.
    USHORT first_mb_in_slice;
    USHORT NumMbsForSlice;
    USHORT BitOffsetToSliceData;
    UCHAR slice_type;
    UCHAR luma_log2_weight_denom;
    UCHAR chroma_log2_weight_denom;
    UCHAR num_ref_idx_l0_active_minus1;
    UCHAR num_ref_idx_l1_active_minus1;
    CHAR slice_alpha_c0_offset_div2;
    CHAR slice_beta_offset_div2;
    UCHAR Reserved8Bits;
    // The 2 × 32 one-byte entries take 64 bytes, from 24 to 87, which places Weights at 88.
    DXVA_PicEntry_H264 RefPicList[2][32];
    // Weights holds 2 × 32 × 3 × 2 = 384 SHORTs, or 768 bytes, covering 88 to 855. The trailing
    // byte fields then start at 856.
    SHORT Weights[2][32][3][2];
    CHAR slice_qs_delta;
    CHAR slice_qp_delta;
    UCHAR redundant_pic_cnt;
    UCHAR direct_spatial_mv_pred_flag;
    UCHAR cabac_init_idc;
    UCHAR disable_deblocking_filter_idc;
    // slice_id sits at 862, so the long record is 864 bytes.
    USHORT slice_id;
} DXVA_Slice_H264_Long;

// ---------------------------------------------------------------------------
// MPEG-2, VC-1 and WMV9 (the first-generation records)
// ---------------------------------------------------------------------------
typedef struct _DXVA_PictureParameters {
    // The six WORD indexes and sizes take the first 12 bytes. The run of single-byte fields then
    // starts at 12.
    WORD wDecodedPictureIndex;
    WORD wDeblockedPictureIndex;
    WORD wForwardRefPictureIndex;
    WORD wBackwardRefPictureIndex;
    WORD wPicWidthInMBminus1;
    WORD wPicHeightInMBminus1;
    BYTE bMacroblockWidthMinus1;
    BYTE bMacroblockHeightMinus1;
    BYTE bBlockWidthMinus1;
    BYTE bBlockHeightMinus1;
    BYTE bBPPminus1;
    BYTE bPicStructure;
    BYTE bSecondField;
    BYTE bPicIntra;
    BYTE bPicBackwardPrediction;
    BYTE bBidirectionalAveragingMode;
    BYTE bMVprecisionAndChromaRelation;
    BYTE bChromaFormat;
    BYTE bPicScanFixed;
    BYTE bPicScanMethod;
    BYTE bPicReadbackRequests;
    BYTE bRcontrol;
    BYTE bPicSpatialResid8;
    BYTE bPicOverflowBlocks;
    BYTE bPicExtrapolation;
    BYTE bPicDeblocked;
    BYTE bPicDeblockConfined;
    BYTE bPic4MVallowed;
    BYTE bPicOBMC;
    BYTE bPicBinPB;
    BYTE bMV_RPS;
    BYTE bReservedBits;
    // The BYTE run from 12 to 37 ends with bReservedBits. That leaves wBitstreamFcodes at 38 and
    // wBitstreamPCEelements at 40.
    WORD wBitstreamFcodes;
    WORD wBitstreamPCEelements;
    // The two trailing bytes end the record at 43, so it is 44 bytes.
    BYTE bBitstreamConcealmentNeed;
    BYTE bBitstreamConcealmentMethod;
} DXVA_PictureParameters;

// The two position WORDs put dwSliceBitsInBuffer at 4 and dwSliceDataLocation at 8. The two bytes
// at 12 and 13 then bring wMBbitOffset to 14.
typedef struct _DXVA_SliceInfo {
    WORD wHorizontalPosition;
    WORD wVerticalPosition;
    DWORD dwSliceBitsInBuffer;
    DWORD dwSliceDataLocation;
    BYTE bStartCodeBitOffset;
    BYTE bReservedBits;
    WORD wMBbitOffset;
    WORD wNumberMBsInSlice;
    WORD wQuantizerScaleCode;
    // wBadSliceChopping at 20 ends the slice record at 22 bytes.
    WORD wBadSliceChopping;
} DXVA_SliceInfo;

typedef struct _DXVA_QmatrixData {
    BYTE bNewQmatrix[4];  // intra luma, inter luma, intra chroma, inter chroma
    // The four 64-entry WORD tables take 512 bytes after the four flag bytes, for 516 bytes in
    // all.
    WORD Qmatrix[4][64];
} DXVA_QmatrixData;

// ---------------------------------------------------------------------------
// MPEG-4 part 2
// ---------------------------------------------------------------------------
typedef struct _DXVA_PicParams_MPEG4_PART2 {
    // The three leading one-byte fields put wDecodedPictureIndex at the odd offset 3. Every USHORT
    // after it is therefore unaligned under 1-byte packing.
    UCHAR short_video_header;
    UCHAR vop_coding_type;
    UCHAR vop_quant;
    USHORT wDecodedPictureIndex;
    USHORT wDeblockedPictureIndex;
    USHORT wForwardRefPictureIndex;
    USHORT wBackwardRefPictureIndex;
    USHORT vop_time_increment_resolution;
    // TRB and TRD are two UINTs each, 8 bytes apiece. They run from 13 to 20 and from 21 to 28, so
    // the flag word starts at 29.
    UINT TRB[2];
    UINT TRD[2];
    union {
        struct {
            USHORT unPicPostProc : 2;
            USHORT interlaced : 1;
            USHORT quant_type : 1;
            USHORT quarter_sample : 1;
            USHORT resync_marker_disable : 1;
            USHORT data_partitioned : 1;
            USHORT reversible_vlc : 1;
            USHORT reduced_resolution_vop_enable : 1;
            USHORT vop_coded : 1;
            USHORT vop_rounding_type : 1;
            USHORT intra_dc_vlc_thr : 3;
            USHORT top_field_first : 1;
            USHORT alternate_vertical_scan_flag : 1;
        };
        // The named flag bits add up to 2 + 1 × 9 + 3 + 1 + 1 = 16, filling the whole word.
        // Assigning wPicFlagsBitfields therefore sets every flag at once.
        USHORT wPicFlagsBitfields;
    };
    UCHAR profile_and_level_indication;
    UCHAR video_object_layer_verid;
    USHORT vop_width;
    USHORT vop_height;
    union {
        struct {
            USHORT sprite_enable : 2;
            USHORT no_of_sprite_warping_points : 6;
            USHORT sprite_warping_accuracy : 2;
        };
        // The sprite fields use only 2 + 6 + 2 = 10 of the 16 bits. Setting the named fields
        // leaves the other 6 bits as they were, so clear wSpriteBitfields first when building a
        // fresh record.
        USHORT wSpriteBitfields;
    };
    // The 4 × 2 SHORTs take 16 bytes, from 39 to 54. This leaves the f-code byte at 55.
    SHORT warping_mv[4][2];
    union {
        struct {
            UCHAR vop_fcode_forward : 3;
            UCHAR vop_fcode_backward : 3;
        };
        // The two 3-bit codes use 6 of the 8 bits. As with the sprite word, clearing
        // bVopFcodeBitfields first keeps the two spare bits at zero.
        UCHAR bVopFcodeBitfields;
    };
    // Unlike the H.264 record's 4-byte UINT, this StatusReportFeedbackNumber is a 2-byte USHORT at
    // 56. The two reserved words after it end the record at 62.
    USHORT StatusReportFeedbackNumber;
    USHORT Reserved16BitsA;
    USHORT Reserved16BitsB;
} DXVA_PicParams_MPEG4_PART2;

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Layout pins
// ---------------------------------------------------------------------------
static_assert(sizeof(DXVA2_ConfigPictureDecode) == 100, "configuration record is 100 bytes");
// These checks turn any drift in packing or type widths into a build error, not a silent layout
// mismatch.
static_assert(offsetof(DXVA2_ConfigPictureDecode, ConfigBitstreamRaw) == 48, "");
static_assert(offsetof(DXVA2_ConfigPictureDecode, Config4GroupedCoefs) == 92, "");
static_assert(offsetof(DXVA2_ConfigPictureDecode, ConfigMinRenderTargetBuffCount) == 96, "");
static_assert(offsetof(DXVA2_ConfigPictureDecode, ConfigDecoderSpecific) == 98, "");

// A one-byte entry makes the 16-entry RefFrameList span 16 to 31, which puts CurrFieldOrderCnt at
// 32.
static_assert(sizeof(DXVA_PicEntry_H264) == 1, "");
static_assert(sizeof(DXVA_PicParams_H264) == 1040, "H.264 picture parameters are 1,040 bytes");
static_assert(offsetof(DXVA_PicParams_H264, CurrPic) == 4, "");
static_assert(offsetof(DXVA_PicParams_H264, num_ref_frames) == 5, "");
static_assert(offsetof(DXVA_PicParams_H264, wBitFields) == 6, "");
static_assert(offsetof(DXVA_PicParams_H264, StatusReportFeedbackNumber) == 12, "");
static_assert(offsetof(DXVA_PicParams_H264, RefFrameList) == 16, "");
static_assert(offsetof(DXVA_PicParams_H264, CurrFieldOrderCnt) == 32, "");
static_assert(offsetof(DXVA_PicParams_H264, FieldOrderCntList) == 40, "");
// FieldOrderCntList starts at 40 and holds 16 × 2 INTs, so the signed byte fields begin at 40 +
// 128 = 168.
static_assert(offsetof(DXVA_PicParams_H264, pic_init_qs_minus26) == 168, "");
static_assert(offsetof(DXVA_PicParams_H264, Reserved8BitsA) == 175, "");
static_assert(offsetof(DXVA_PicParams_H264, FrameNumList) == 176, "");
// The 16-entry FrameNumList of USHORTs spans 176 to 207, which places UsedForReferenceFlags at
// 208.
static_assert(offsetof(DXVA_PicParams_H264, UsedForReferenceFlags) == 208, "");
static_assert(offsetof(DXVA_PicParams_H264, NonExistingFrameFlags) == 212, "");
static_assert(offsetof(DXVA_PicParams_H264, frame_num) == 214, "");
// Twelve single-byte fields from 216 end at Reserved8BitsB at 227. This leaves
// slice_group_change_rate_minus1 at 228 and the slice group map at 230.
static_assert(offsetof(DXVA_PicParams_H264, Reserved8BitsB) == 227, "");
static_assert(offsetof(DXVA_PicParams_H264, slice_group_change_rate_minus1) == 228, "");
static_assert(offsetof(DXVA_PicParams_H264, SliceGroupMap) == 230, "");

// The shared-field checks repeat here because both records expand the same field list. A mismatch
// at 228 would show the shared part had changed.
static_assert(sizeof(DXVA_PicParams_H264_MVC) == 2411, "multiview picture parameters are 2,411 bytes");
static_assert(offsetof(DXVA_PicParams_H264_MVC, slice_group_change_rate_minus1) == 228, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, num_views_minus1) == 230, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, view_id) == 231, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, num_anchor_refs_l0) == 263, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, anchor_ref_l0) == 279, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, num_anchor_refs_l1) == 791, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, anchor_ref_l1) == 807, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, num_non_anchor_refs_l0) == 1319, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, non_anchor_ref_l0) == 1335, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, num_non_anchor_refs_l1) == 1847, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, non_anchor_ref_l1) == 1863, "");
// The fourth 512-byte table ends at 1863 + 512 = 2375, where curr_view_id begins.
static_assert(offsetof(DXVA_PicParams_H264_MVC, curr_view_id) == 2375, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, anchor_pic_flag) == 2377, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, inter_view_flag) == 2378, "");
static_assert(offsetof(DXVA_PicParams_H264_MVC, ViewIDList) == 2379, "");

// The 8×8 lists start right after the 6 × 16 = 96 bytes of 4×4 lists.
static_assert(sizeof(DXVA_Qmatrix_H264) == 224, "H.264 matrices are 224 bytes");
static_assert(offsetof(DXVA_Qmatrix_H264, bScalingLists8x8) == 96, "");
static_assert(sizeof(DXVA_Slice_H264_Short) == 10, "short slice record is 10 bytes");
static_assert(sizeof(DXVA_Slice_H264_Long) == 864, "long slice record is 864 bytes");
// Together these pins follow the long slice record from RefPicList through Weights to slice_id,
// matching the sums traced above.
static_assert(offsetof(DXVA_Slice_H264_Long, RefPicList) == 24, "");
static_assert(offsetof(DXVA_Slice_H264_Long, Weights) == 88, "");
static_assert(offsetof(DXVA_Slice_H264_Long, slice_qs_delta) == 856, "");
static_assert(offsetof(DXVA_Slice_H264_Long, slice_id) == 862, "");

// The picture-parameter pins check the start of the BYTE run, the reserved byte, the first
// trailing WORD and the last byte.
static_assert(sizeof(DXVA_PictureParameters) == 44, "picture parameters are 44 bytes");
static_assert(offsetof(DXVA_PictureParameters, bMacroblockWidthMinus1) == 12, "");
static_assert(offsetof(DXVA_PictureParameters, bPicStructure) == 17, "");
static_assert(offsetof(DXVA_PictureParameters, bReservedBits) == 37, "");
static_assert(offsetof(DXVA_PictureParameters, wBitstreamFcodes) == 38, "");
static_assert(offsetof(DXVA_PictureParameters, bBitstreamConcealmentMethod) == 43, "");
static_assert(sizeof(DXVA_SliceInfo) == 22, "slice record is 22 bytes");
static_assert(offsetof(DXVA_SliceInfo, dwSliceBitsInBuffer) == 4, "");
static_assert(offsetof(DXVA_SliceInfo, wNumberMBsInSlice) == 16, "");
static_assert(offsetof(DXVA_SliceInfo, wQuantizerScaleCode) == 18, "");
// The matrix data follows right after the four one-byte flags, with no padding.
static_assert(sizeof(DXVA_QmatrixData) == 516, "matrix record is 516 bytes");
static_assert(offsetof(DXVA_QmatrixData, Qmatrix) == 4, "");

// The MPEG-4 pins mark each place where 1-byte packing puts a wider field at an odd offset, from 3
// through 55.
static_assert(sizeof(DXVA_PicParams_MPEG4_PART2) == 62, "MPEG-4 picture parameters are 62 bytes");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, wDecodedPictureIndex) == 3, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, vop_time_increment_resolution) == 11, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, TRB) == 13, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, TRD) == 21, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, wPicFlagsBitfields) == 29, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, profile_and_level_indication) == 31, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, vop_width) == 33, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, wSpriteBitfields) == 37, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, warping_mv) == 39, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, bVopFcodeBitfields) == 55, "");
static_assert(offsetof(DXVA_PicParams_MPEG4_PART2, StatusReportFeedbackNumber) == 56, "");

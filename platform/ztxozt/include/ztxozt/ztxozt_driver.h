// Records, statuses and entry points of the video-encoder driver library ztxozt32.
//
// Records are 64-bit in natural layout: 32-bit fields stay 32-bit, addresses and handles are
// pointer-sized, and the size field that opens a record holds its sizeof. Fields named
// DriverDefined* are the driver's own; a caller leaves them as it found them.
//
// ELF has no ordinals: entry point N is exported as ztxozt_ordinal_<N>.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(ZTXOZT_BUILD)
#define ZTXOZT_API __attribute__((visibility("default")))
#else
#define ZTXOZT_API
#endif

typedef uint32_t OZT_STATUS;
typedef void* OZT_HANDLE;

// ---- statuses -------------------------------------------------------------------------
#define OZT_STATUS_OK 0x00000000u
#define OZT_STATUS_LIBRARY_NOT_LOADED 0x80000000u
#define OZT_STATUS_INVALID_POINTER 0x80000002u  // a request, response or nested pointer is null
#define OZT_STATUS_INVALID_SIZE 0x80000003u     // a size field differs from the record's size
#define OZT_STATUS_NO_ENTRY_POINT 0x80000004u
#define OZT_STATUS_QUEUE_FULL 0x80000005u  // encode: no room for another picture now
// The driver's own.
#define ZTXOZT_STATUS_UNKNOWN_HANDLE 0x80000101u     // not a live service or encoder of this driver
#define ZTXOZT_STATUS_UNKNOWN_BUFFER_ID 0x80000102u  // reclaim of an id with no unreclaimed output
#define ZTXOZT_STATUS_INVALID_STATE 0x80000103u      // unknown encoder state, or encode before state 1
#define ZTXOZT_STATUS_INVALID_SURFACE 0x80000104u    // no usable NV12 texture slice of the picture size
#define ZTXOZT_STATUS_UNSUPPORTED 0x80000105u        // device type, mode, profile, size or layer refused
#define ZTXOZT_STATUS_INVALID_ARGUMENT 0x80000106u   // item list, block type or other field not accepted
#define ZTXOZT_STATUS_OUT_OF_MEMORY 0x80000107u

// ---- value sets -----------------------------------------------------------------------
#define OZT_DEVICE_DX9 1u
#define OZT_DEVICE_DX11 2u

#define OZT_MODE_AVC 1u
#define OZT_MODE_MODE2 2u
#define OZT_MODE_SVC 3u

#define OZT_ENCODER_STATE_STOPPED 0u
#define OZT_ENCODER_STATE_RUNNING 1u

// Forced picture type of a picture record (+16). Every picture is coded as I slices: IDR starts
// a new sequence, I and P make the picture an anchor (never held), SKIP and B force nothing.
#define OZT_PICTURE_TYPE_NONE 0u
#define OZT_PICTURE_TYPE_SKIP 1u
#define OZT_PICTURE_TYPE_IDR 2u
#define OZT_PICTURE_TYPE_I 3u
#define OZT_PICTURE_TYPE_P 4u
#define OZT_PICTURE_TYPE_B 5u
// Output information picture types: 0 IDR, 1 I, 2 P, 3 B (mode 3: 0 to 2). Held pictures,
// coded after their anchor as non-reference pictures, report B in mode 1 and I in mode 3.
#define OZT_OUTPUT_TYPE_IDR 0u
#define OZT_OUTPUT_TYPE_I 1u
#define OZT_OUTPUT_TYPE_P 2u
#define OZT_OUTPUT_TYPE_B 3u

// Picture record flags (+4).
#define OZT_PICTURE_FLAG_INSERT_PPS 0x1u
#define OZT_PICTURE_FLAG_INSERT_AUD 0x2u
#define OZT_PICTURE_FLAG_END_OF_SEQUENCE 0x4u
#define OZT_PICTURE_FLAG_END_OF_STREAM 0x8u
#define OZT_PICTURE_FLAG_LTR_CONTROL 0x10u

// Output flags (+4): +40 points to an information record.
#define OZT_OUTPUT_FLAG_HAS_INFO 0x2u

// Configuration block types.
#define OZT_BLOCK_PICTURE_CONTROL 1u
#define OZT_BLOCK_RATE_CONTROL 2u
#define OZT_BLOCK_MOTION_ESTIMATION 3u
#define OZT_BLOCK_TYPE4 4u
#define OZT_BLOCK_VUI 5u
#define OZT_BLOCK_TYPE6 6u
#define OZT_BLOCK_TYPE7 7u
#define OZT_BLOCK_TYPE8 8u
#define OZT_BLOCK_TYPE9 9u
#define OZT_BLOCK_PICTURE_CONTROL_SVC 10u
#define OZT_BLOCK_RATE_CONTROL_SVC_LAYER 11u

// Encode item types.
#define OZT_ITEM_PICTURE 1u
#define OZT_ITEM_SURFACE 2u
#define OZT_ITEM_TYPE6 6u

#define OZT_INTERFACE_VERSION 0x00050000u  // 5.0: major in the high 16 bits

// ---- requests and responses -----------------------------------------------------------
typedef struct OZT_VERSION {  // 12
    uint32_t Size;
    uint32_t Reserved;
    uint32_t Version;
} OZT_VERSION;

typedef struct OZT_EMPTY_RESPONSE {  // 8: responses with nothing to say
    uint32_t Size;
    uint32_t Reserved;
} OZT_EMPTY_RESPONSE;

typedef struct OZT_CREATE_SERVICE_REQUEST {  // 32
    uint32_t Size;
    uint32_t Reserved;
    uint32_t DeviceType;  // OZT_DEVICE_*
    uint32_t Pad;
    void* Device;  // the native Direct3D device
    uint32_t Reserved2;
    uint32_t Pad2;
} OZT_CREATE_SERVICE_REQUEST;

typedef struct OZT_CREATE_SERVICE_RESPONSE {  // 24
    uint32_t Size;
    uint32_t Reserved;
    OZT_HANDLE Service;  // out
    uint32_t Version;    // out
    uint32_t Pad;
} OZT_CREATE_SERVICE_RESPONSE;

typedef struct OZT_HANDLE_REQUEST {  // 24: release service, destroy encoder
    uint32_t Size;
    uint32_t Reserved;
    OZT_HANDLE Handle;
    uint32_t Reserved2;
    uint32_t Pad;
} OZT_HANDLE_REQUEST;

typedef struct OZT_VALUE_REQUEST {  // 16: modes (capacity), caps (mode), state, query (capacity), reclaim (id)
    uint32_t Size;
    uint32_t Reserved;
    uint32_t Value;
    uint32_t Reserved2;
} OZT_VALUE_REQUEST;

typedef struct OZT_SMALL_RECORD {  // 12: the block-read request, entries 6956 and 6944
    uint32_t Size;
    uint32_t Reserved;
    uint32_t Value;
} OZT_SMALL_RECORD;

typedef struct OZT_LIST_RESPONSE {  // 24: modes and query outputs
    uint32_t Size;
    uint32_t Reserved;
    uint32_t Count;  // out
    uint32_t Pad;
    void* Array;  // uint32_t modes, or OZT_OUTPUT entries
} OZT_LIST_RESPONSE;

typedef struct OZT_POINTER_RESPONSE {  // 16: caps, block reads, layer read, 6933
    uint32_t Size;
    uint32_t Reserved;
    void* Record;
} OZT_POINTER_RESPONSE;

typedef struct OZT_LIST_REQUEST {  // 32: create encoder, send config, encode, 6933
    uint32_t Size;
    uint32_t Reserved;
    uint32_t Value;  // mode, entry count, item count; 6933: must be 1
    uint32_t Pad;
    void* Records;  // creation record, OZT_CONFIG array, OZT_ENCODE_ITEM array, 6933's record
    uint32_t Reserved2;
    uint32_t Pad2;
} OZT_LIST_REQUEST;

typedef struct OZT_CREATE_ENCODER_RESPONSE {  // 16
    uint32_t Size;
    uint32_t Reserved;
    OZT_HANDLE Encoder;  // out
} OZT_CREATE_ENCODER_RESPONSE;

typedef struct OZT_LAYER_REQUEST {  // 20
    uint32_t Size;
    uint32_t Reserved;
    uint32_t TemporalLayer;
    uint32_t QualityLayer;
    uint32_t Reserved2;
} OZT_LAYER_REQUEST;

typedef struct OZT_ENCODE_RESPONSE {  // 12
    uint32_t Size;
    uint32_t Reserved;
    uint32_t BufferId;  // out
} OZT_ENCODE_RESPONSE;

typedef struct OZT_REINIT_REQUEST {  // 24
    uint32_t Size;
    uint32_t Reserved;
    uint32_t Mode;
    uint32_t Pad;
    void* Record;  // _OZT_REINIT_AVC or _OZT_REINIT_SVC
} OZT_REINIT_REQUEST;

// ---- capability records ---------------------------------------------------------------
typedef struct _OZT_CAPS_AVC {  // 676
    uint32_t Size;
    uint32_t Reserved;
    uint32_t MaxWidth, MinWidth, MaxHeight, MinHeight;
    uint32_t MaxBitrate;
    uint32_t DriverDefined28[11];
    uint32_t NumProfiles;
    uint32_t Profiles[64];
    uint32_t NumLevels;
    uint32_t Levels[64];
    uint32_t NumRateControlMethods;
    uint32_t RateControlMethods[16];
    uint32_t CapsValue;
    uint32_t BPicturesSupported;
    uint32_t PairSecond;
    uint32_t PairFirst;
} OZT_CAPS_AVC;

typedef struct _OZT_CAPS_SVC {  // 692
    uint32_t Size;
    uint32_t Reserved;
    uint32_t MaxWidth, MinWidth, MaxHeight, MinHeight;
    uint32_t MaxBitrate;
    uint32_t DriverDefined28[11];
    uint32_t NumProfiles;
    uint32_t Profiles[64];
    uint32_t NumLevels;
    uint32_t Levels[64];
    uint32_t NumRateControlMethods;
    uint32_t RateControlMethods[16];
    uint32_t CapsValue;
    uint32_t BPicturesSupported;
    uint32_t MaxTemporalLayers;
    uint32_t MaxQualityLayers;
    uint32_t DriverDefined676[2];
    uint32_t PairSecond;
    uint32_t PairFirst;
} OZT_CAPS_SVC;

typedef struct OZT_CAPS_MODE2 {  // 16
    uint32_t Size;
    uint32_t DriverDefined[3];
} OZT_CAPS_MODE2;

// ---- creation and re-initialisation records -------------------------------------------
#define OZT_CREATE_AVC_SCAN_TYPE_GIVEN 0x1u
#define OZT_CREATE_LTR_GIVEN 0x4u
#define OZT_REINIT_AVC_LTR_GIVEN 0x2u

#define OZT_PROFILE_BASELINE 66u
#define OZT_PROFILE_MAIN 77u
#define OZT_PROFILE_HIGH 100u
#define OZT_PROFILE_CONSTRAINED_BASELINE 256u
#define OZT_PROFILE_CONSTRAINED_HIGH 257u

typedef struct _OZT_CREATE_AVC {  // 64
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t Width, Height;
    uint32_t Profile, Level;
    uint32_t DriverDefined24;
    uint32_t FrameRateNum, FrameRateDen;
    uint32_t DriverDefined36;
    uint32_t QualityPreset;
    uint32_t DriverDefined44;
    uint32_t ScanType;      // 0 progressive, 1 interlaced
    uint32_t NumRefFrames;  // filled by the driver
    uint32_t LtrEnabled;
    uint32_t MaxLtrFrames;
} OZT_CREATE_AVC;

typedef struct _OZT_REINIT_AVC {  // 56
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t Width, Height;
    uint32_t Profile, Level;
    uint32_t FrameRateNum, FrameRateDen;
    uint32_t DriverDefined32;
    uint32_t QualityPreset;
    uint32_t ScanType;
    uint32_t DriverDefined44, DriverDefined48;
    uint32_t MaxLtrFrames;
} OZT_REINIT_AVC;

typedef struct _OZT_CREATE_SVC {  // 76
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t Width, Height;
    uint32_t Profile, Level;
    uint32_t DriverDefined24;
    uint32_t FrameRateNum, FrameRateDen;
    uint32_t ScanType;
    uint32_t QualityEnhancementMode;
    uint32_t Profile2, Level2;
    uint32_t QualityPreset;
    uint32_t DriverDefined56, DriverDefined60, DriverDefined64;
    uint32_t LtrEnabled;
    uint32_t MaxLtrFrames;
} OZT_CREATE_SVC;

typedef struct _OZT_REINIT_SVC {  // 68
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t Width, Height;
    uint32_t Profile, Level;
    uint32_t FrameRateNum, FrameRateDen;
    uint32_t ScanType;
    uint32_t QualityEnhancementMode;
    uint32_t Profile2, Level2;
    uint32_t QualityPreset;
    uint32_t DriverDefined52, DriverDefined56, DriverDefined60;
    uint32_t MaxLtrFrames;
} OZT_REINIT_SVC;

typedef struct OZT_CREATE_MODE2 {  // 24
    uint32_t Size;
    uint32_t DriverDefined[5];
} OZT_CREATE_MODE2;

// ---- configuration blocks -------------------------------------------------------------
typedef struct _OZT_CONFIG {  // 16
    uint32_t Type;
    uint32_t Pad;
    void* Block;
} OZT_CONFIG;

typedef struct _OZT_CONFIG_RATE_CONTROL_SVC_LAYER {  // 16
    uint32_t TemporalLayer;
    uint32_t QualityLayer;
    struct _OZT_CONFIG_RATE_CONTROL* Block;
} OZT_CONFIG_RATE_CONTROL_SVC_LAYER;

#define OZT_PICTURE_CONTROL_INTRA_REFRESH_GIVEN 0x40u
#define OZT_PICTURE_CONTROL_B_REFERENCE_GIVEN 0x80u

typedef struct _OZT_CONFIG_PICTURE_CONTROL {  // 120
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t DriverDefined8;
    uint32_t EntropyCodingMode;  // kept; every profile but 66 and 256 is coded with CABAC
    uint32_t DriverDefined16;
    uint32_t DeblockingDisabled;
    uint32_t DriverDefined24, DriverDefined28;
    uint32_t IdrPeriod;  // pictures from one IDR picture to the next; 0: only the first (and forced) ones
    uint32_t DriverDefined36;
    uint32_t HeaderInsertionSpacing;  // SPS and PPS every this many coded pictures from an IDR; 0: IDR only
    uint32_t CropLeft, CropRight, CropTop, CropBottom;  // units of two luma samples
    uint32_t DriverDefined60;
    uint32_t SlicesPerFrame;
    uint32_t IntraRefreshMode;
    uint32_t DriverDefined72, DriverDefined76, DriverDefined80;
    uint32_t PicOrderCntType;  // 0, 1 or 2
    uint32_t DriverDefined88[5];
    uint32_t IntraRefreshMbsPerSlot;
    uint32_t NumBPictures;  // pictures held for the next anchor (never with POC type 2)
    uint32_t BNotReference;
} OZT_CONFIG_PICTURE_CONTROL;

typedef struct _OZT_CONFIG_RATE_CONTROL {  // 84
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t Method;  // 0 constant QP, 3 CBR, 4 peak-constrained VBR, 6 latency-constrained VBR
    uint32_t TargetBitrate, PeakBitrate;
    uint32_t FrameRateNum, FrameRateDen;
    uint32_t GopSize;
    uint32_t QpI, QpP, QpB;
    uint32_t VbvBufferSize;
    uint32_t MaxAuSize;
    uint32_t InitialVbvFullness;
    uint32_t MinQp, MaxQp;
    uint32_t FrameSkipping, FillerData, EnforceHrd;
    int32_t BDeltaQp;
    int32_t ReferenceBDeltaQp;
} OZT_CONFIG_RATE_CONTROL;

typedef struct _OZT_CONFIG_MOTION_ESTIMATION {  // 88
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t DriverDefined8;
    uint32_t HalfPixel, QuarterPixel;
    uint32_t DriverDefined20[17];
} OZT_CONFIG_MOTION_ESTIMATION;

typedef struct _OZT_CONFIG_VUI {  // 544: H.264 VUI syntax elements as 32-bit values
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t DriverDefined8[8];
    uint32_t VideoFullRangeFlag;
    uint32_t DriverDefined44[7];
    uint32_t TimingInfoPresentFlag;
    uint32_t NumUnitsInTick;
    uint32_t TimeScale;
    uint32_t FixedFrameRateFlag;
    uint32_t DriverDefined88[113];
    uint32_t MaxDecFrameBuffering;
} OZT_CONFIG_VUI;

typedef struct _OZT_CONFIG_PICTURE_CONTROL_SVC {  // 56
    uint32_t Size;
    uint32_t GivenBits;
    uint32_t NumQualityLayers;
    uint32_t HighestTemporalLayer;
    uint32_t DriverDefined16[6];
    uint32_t MgsVectorMode;
    uint8_t MgsVector[4];
    uint32_t MgsKeyPicturePeriod;
    uint32_t TemporalLayersGiven;
} OZT_CONFIG_PICTURE_CONTROL_SVC;

// Blocks of types 4, 6, 7, 8 and 9: the driver's own.
typedef struct OZT_CONFIG_TYPE4_BLOCK {  // 36
    uint32_t Size;
    uint32_t DriverDefined[8];
} OZT_CONFIG_TYPE4_BLOCK;
typedef struct OZT_CONFIG_TYPE6_BLOCK {  // 276
    uint32_t Size;
    uint32_t DriverDefined[68];
} OZT_CONFIG_TYPE6_BLOCK;
typedef struct OZT_CONFIG_TYPE7_BLOCK {  // 72
    uint32_t Size;
    uint32_t DriverDefined[17];
} OZT_CONFIG_TYPE7_BLOCK;
typedef struct OZT_CONFIG_TYPE8_BLOCK {  // 80
    uint32_t Size;
    uint32_t DriverDefined[19];
} OZT_CONFIG_TYPE8_BLOCK;
typedef struct OZT_CONFIG_TYPE9_BLOCK {  // 16
    uint32_t Size;
    uint32_t DriverDefined[3];
} OZT_CONFIG_TYPE9_BLOCK;

// ---- encode ---------------------------------------------------------------------------
typedef struct _OZT_ENCODE_ITEM {  // 16
    uint32_t Type;                 // OZT_ITEM_*
    uint32_t Pad;
    void* Data;
} OZT_ENCODE_ITEM;

typedef struct _OZT_SURFACE_DX11 {  // 16
    void* Texture;                  // ID3D11Texture2D*
    uint32_t ArraySlice;
    uint32_t Pad;
} OZT_SURFACE_DX11;

typedef struct OZT_ITEM_TYPE6_RECORD {  // 24
    uint32_t Size;
    uint32_t Reserved;
    uint32_t DriverDefined8, DriverDefined12;
    void* Data;  // must not be null
} OZT_ITEM_TYPE6_RECORD;

typedef struct _OZT_PICTURE {  // 52
    uint32_t Size;
    uint32_t Flags;  // OZT_PICTURE_FLAG_*
    uint32_t InsertSps;
    uint32_t PictureStructure;
    uint32_t ForcedPictureType;  // OZT_PICTURE_TYPE_*
    uint32_t InsertPps;
    uint32_t InsertAud;
    uint32_t EndOfSequence;
    uint32_t EndOfStream;
    uint32_t ForceLtrGiven;
    uint32_t ForceLtrBitfield;
    uint32_t MarkLtr;
    uint32_t MarkLtrIndex;
} OZT_PICTURE;

typedef struct _OZT_OUTPUT_INFO {  // 24 (12 accepted: the first three fields)
    uint32_t Size;
    uint32_t DriverDefined4;
    uint32_t PictureType;  // out: OZT_OUTPUT_TYPE_*
    uint32_t DriverDefined12;
    uint32_t MarkedLtrIndex;   // out: 0xFFFFFFFF when the picture was not marked
    uint32_t UsedLtrBitfield;  // out
} OZT_OUTPUT_INFO;

typedef struct _OZT_OUTPUT {  // 48
    uint32_t Size;
    uint32_t Flags;     // the caller's OZT_OUTPUT_FLAG_HAS_INFO
    uint32_t BufferId;  // out
    uint32_t DriverDefined12;
    const uint8_t* Bytes;  // out: valid until reclaimed
    uint32_t Length;       // out
    uint32_t DriverDefined28, DriverDefined32;
    uint32_t Pad;
    OZT_OUTPUT_INFO* Info;
} OZT_OUTPUT;

// Records of entry point 6933 (no layout of their own).
typedef struct OZT_6933_INPUT {  // 20
    uint32_t Size;
    uint32_t DriverDefined[4];
} OZT_6933_INPUT;
typedef struct OZT_6933_OUTPUT {  // 12
    uint32_t Size;
    uint32_t DriverDefined[2];
} OZT_6933_OUTPUT;

#ifdef __cplusplus
#define ZTXOZT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#define ZTXOZT_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
ZTXOZT_SIZE(OZT_VERSION, 12);
ZTXOZT_SIZE(OZT_EMPTY_RESPONSE, 8);
ZTXOZT_SIZE(OZT_CREATE_SERVICE_REQUEST, 32);
ZTXOZT_AT(OZT_CREATE_SERVICE_REQUEST, Device, 16);
ZTXOZT_SIZE(OZT_CREATE_SERVICE_RESPONSE, 24);
ZTXOZT_AT(OZT_CREATE_SERVICE_RESPONSE, Version, 16);
ZTXOZT_SIZE(OZT_HANDLE_REQUEST, 24);
ZTXOZT_SIZE(OZT_VALUE_REQUEST, 16);
ZTXOZT_SIZE(OZT_SMALL_RECORD, 12);
ZTXOZT_SIZE(OZT_LIST_RESPONSE, 24);
ZTXOZT_AT(OZT_LIST_RESPONSE, Array, 16);
ZTXOZT_SIZE(OZT_POINTER_RESPONSE, 16);
ZTXOZT_SIZE(OZT_LIST_REQUEST, 32);
ZTXOZT_AT(OZT_LIST_REQUEST, Records, 16);
ZTXOZT_SIZE(OZT_CREATE_ENCODER_RESPONSE, 16);
ZTXOZT_SIZE(OZT_LAYER_REQUEST, 20);
ZTXOZT_SIZE(OZT_ENCODE_RESPONSE, 12);
ZTXOZT_SIZE(OZT_REINIT_REQUEST, 24);
ZTXOZT_SIZE(OZT_CAPS_AVC, 676);
ZTXOZT_AT(OZT_CAPS_AVC, NumProfiles, 72);
ZTXOZT_AT(OZT_CAPS_AVC, NumLevels, 332);
ZTXOZT_AT(OZT_CAPS_AVC, NumRateControlMethods, 592);
ZTXOZT_AT(OZT_CAPS_AVC, CapsValue, 660);
ZTXOZT_SIZE(OZT_CAPS_SVC, 692);
ZTXOZT_AT(OZT_CAPS_SVC, MaxTemporalLayers, 668);
ZTXOZT_AT(OZT_CAPS_SVC, PairSecond, 684);
ZTXOZT_SIZE(OZT_CAPS_MODE2, 16);
ZTXOZT_SIZE(OZT_CREATE_AVC, 64);
ZTXOZT_AT(OZT_CREATE_AVC, ScanType, 48);
ZTXOZT_AT(OZT_CREATE_AVC, NumRefFrames, 52);
ZTXOZT_SIZE(OZT_REINIT_AVC, 56);
ZTXOZT_AT(OZT_REINIT_AVC, ScanType, 40);
ZTXOZT_SIZE(OZT_CREATE_SVC, 76);
ZTXOZT_AT(OZT_CREATE_SVC, QualityPreset, 52);
ZTXOZT_SIZE(OZT_REINIT_SVC, 68);
ZTXOZT_AT(OZT_REINIT_SVC, MaxLtrFrames, 64);
ZTXOZT_SIZE(OZT_CREATE_MODE2, 24);
ZTXOZT_SIZE(OZT_CONFIG, 16);
ZTXOZT_SIZE(OZT_CONFIG_RATE_CONTROL_SVC_LAYER, 16);
ZTXOZT_SIZE(OZT_CONFIG_PICTURE_CONTROL, 120);
ZTXOZT_AT(OZT_CONFIG_PICTURE_CONTROL, IdrPeriod, 32);
ZTXOZT_AT(OZT_CONFIG_PICTURE_CONTROL, CropLeft, 44);
ZTXOZT_AT(OZT_CONFIG_PICTURE_CONTROL, SlicesPerFrame, 64);
ZTXOZT_AT(OZT_CONFIG_PICTURE_CONTROL, PicOrderCntType, 84);
ZTXOZT_AT(OZT_CONFIG_PICTURE_CONTROL, IntraRefreshMbsPerSlot, 108);
ZTXOZT_SIZE(OZT_CONFIG_RATE_CONTROL, 84);
ZTXOZT_AT(OZT_CONFIG_RATE_CONTROL, ReferenceBDeltaQp, 80);
ZTXOZT_SIZE(OZT_CONFIG_MOTION_ESTIMATION, 88);
ZTXOZT_SIZE(OZT_CONFIG_VUI, 544);
ZTXOZT_AT(OZT_CONFIG_VUI, VideoFullRangeFlag, 40);
ZTXOZT_AT(OZT_CONFIG_VUI, TimingInfoPresentFlag, 72);
ZTXOZT_AT(OZT_CONFIG_VUI, FixedFrameRateFlag, 84);
ZTXOZT_AT(OZT_CONFIG_VUI, MaxDecFrameBuffering, 540);
ZTXOZT_SIZE(OZT_CONFIG_PICTURE_CONTROL_SVC, 56);
ZTXOZT_AT(OZT_CONFIG_PICTURE_CONTROL_SVC, MgsVector, 44);
ZTXOZT_SIZE(OZT_CONFIG_TYPE4_BLOCK, 36);
ZTXOZT_SIZE(OZT_CONFIG_TYPE6_BLOCK, 276);
ZTXOZT_SIZE(OZT_CONFIG_TYPE7_BLOCK, 72);
ZTXOZT_SIZE(OZT_CONFIG_TYPE8_BLOCK, 80);
ZTXOZT_SIZE(OZT_CONFIG_TYPE9_BLOCK, 16);
ZTXOZT_SIZE(OZT_ENCODE_ITEM, 16);
ZTXOZT_SIZE(OZT_SURFACE_DX11, 16);
ZTXOZT_SIZE(OZT_ITEM_TYPE6_RECORD, 24);
ZTXOZT_AT(OZT_ITEM_TYPE6_RECORD, Data, 16);
ZTXOZT_SIZE(OZT_PICTURE, 52);
ZTXOZT_SIZE(OZT_OUTPUT_INFO, 24);
ZTXOZT_SIZE(OZT_OUTPUT, 48);
ZTXOZT_AT(OZT_OUTPUT, Bytes, 16);
ZTXOZT_AT(OZT_OUTPUT, Length, 24);
ZTXOZT_AT(OZT_OUTPUT, Info, 40);
ZTXOZT_SIZE(OZT_6933_INPUT, 20);
ZTXOZT_SIZE(OZT_6933_OUTPUT, 12);
#undef ZTXOZT_SIZE
#undef ZTXOZT_AT
#endif

// ---- entry points ---------------------------------------------------------------------
// The 26 entry points, ordinal by ordinal: X(ordinal, request type, response type).
// Create service (6958) and release service (6957) take no handle; every other one takes
// (handle, request, response).
#define ZTXOZT_HANDLE_ENTRY_POINTS(X)                      \
    X(6956, OZT_SMALL_RECORD, OZT_SMALL_RECORD)            \
    X(6955, OZT_VALUE_REQUEST, OZT_LIST_RESPONSE)          \
    X(6954, OZT_VALUE_REQUEST, OZT_POINTER_RESPONSE)       \
    X(6933, OZT_LIST_REQUEST, OZT_POINTER_RESPONSE)        \
    X(6953, OZT_LIST_REQUEST, OZT_CREATE_ENCODER_RESPONSE) \
    X(6952, OZT_HANDLE_REQUEST, OZT_EMPTY_RESPONSE)        \
    X(6951, OZT_VALUE_REQUEST, OZT_EMPTY_RESPONSE)         \
    X(6950, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6935, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6949, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6934, OZT_LAYER_REQUEST, OZT_POINTER_RESPONSE)       \
    X(6948, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6947, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6940, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6939, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6938, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6937, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6936, OZT_SMALL_RECORD, OZT_POINTER_RESPONSE)        \
    X(6946, OZT_LIST_REQUEST, OZT_EMPTY_RESPONSE)          \
    X(6945, OZT_LIST_REQUEST, OZT_ENCODE_RESPONSE)         \
    X(6944, OZT_SMALL_RECORD, OZT_SMALL_RECORD)            \
    X(6943, OZT_VALUE_REQUEST, OZT_LIST_RESPONSE)          \
    X(6942, OZT_VALUE_REQUEST, OZT_EMPTY_RESPONSE)         \
    X(6941, OZT_REINIT_REQUEST, OZT_EMPTY_RESPONSE)

#ifdef __cplusplus
extern "C" {
#endif

// Every export takes its records as opaque pointers (the types above say what each points to),
// the way the client calls them.
// Create service: request, the client's version record, response, the driver's version record.
ZTXOZT_API OZT_STATUS ztxozt_ordinal_6958(void* request, void* clientVersion, void* response, void* driverVersion);
// Release service.
ZTXOZT_API OZT_STATUS ztxozt_ordinal_6957(void* request, void* response);

#define ZTXOZT_DECLARE_ENTRY(ordinal, Request, Response) \
    ZTXOZT_API OZT_STATUS ztxozt_ordinal_##ordinal(OZT_HANDLE handle, void* request, void* response);
ZTXOZT_HANDLE_ENTRY_POINTS(ZTXOZT_DECLARE_ENTRY)
#undef ZTXOZT_DECLARE_ENTRY

#ifdef __cplusplus
}
#endif

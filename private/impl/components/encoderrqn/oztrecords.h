// Records exchanged with the video-encoder driver library, as this plug-in declares them.
//
// Every record is a little-endian structure of 32-bit fields; addresses and handles are
// pointer-sized. A record that opens with a size field carries sizeof(record) there; offset 4
// is reserved (0 in every record the plug-in builds). Fields the plug-in neither writes nor reads
// are kept as driver-defined words so that blocks read from the driver go back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque, pointer-sized handle: the service handle from _OZT_CREATE_SERVICE_RESPONSE and the
// encoder handle from _OZT_CREATE_ENCODER_RESPONSE go back as the first argument of the service
// and encoder wrappers.
typedef void* OZT_HANDLE;
// Zero is success, and every failure value declared below has bit 31 set, so as unsigned numbers
// they all compare above 0x7FFFFFFF.
typedef uint32_t OZT_STATUS;

constexpr OZT_STATUS OZT_STATUS_OK = 0;
constexpr OZT_STATUS OZT_STATUS_LIBRARY_NOT_LOADED = 0x80000000u;
constexpr OZT_STATUS OZT_STATUS_INVALID_POINTER = 0x80000002u;
constexpr OZT_STATUS OZT_STATUS_INVALID_SIZE = 0x80000003u;
constexpr OZT_STATUS OZT_STATUS_NO_ENTRY_POINT = 0x80000004u;
constexpr OZT_STATUS OZT_STATUS_QUEUE_FULL = 0x80000005u;
// OztFailure maps this status alone to VXR_OUT_OF_MEMORY and every other refusal to the caller's
// chosen result, so a driver allocation failure keeps its meaning through the plug-in.
constexpr OZT_STATUS OZT_STATUS_OUT_OF_MEMORY = 0x80000107u;  // the driver could not allocate

// Device types of the create-service request.
constexpr uint32_t OZT_DEVICE_DX9 = 1;
// Goes in deviceType of _OZT_CREATE_SERVICE_REQUEST, with the device itself in that record's
// device pointer.
constexpr uint32_t OZT_DEVICE_DX11 = 2;

// Encoder modes.
constexpr uint32_t OZT_MODE_AVC = 1;
// Mode 2 has no declared records; its capability record is known only as OZT_CAPS_MODE2_SIZE (16
// bytes) and its creation record as OZT_CREATE_MODE2_SIZE (24 bytes).
constexpr uint32_t OZT_MODE_2 = 2;
// A mode travels as value in _OZT_VALUE_REQUEST for capability requests, as value in
// _OZT_LIST_REQUEST when an encoder is created, and as mode in _OZT_REINIT_REQUEST.
constexpr uint32_t OZT_MODE_SVC = 3;

// Configuration block types of a send-configuration entry.
constexpr uint32_t OZT_CONFIG_TYPE_PICTURE_CONTROL = 1;
// Each 16-byte _OZT_CONFIG entry of a send-configuration list pairs one of these types with its
// block; types 4 and 6 to 9 have no constant here and their blocks are known by size only
// (OZT_CONFIG_TYPE4_SIZE and the rest).
constexpr uint32_t OZT_CONFIG_TYPE_RATE_CONTROL = 2;
constexpr uint32_t OZT_CONFIG_TYPE_MOTION_ESTIMATION = 3;
constexpr uint32_t OZT_CONFIG_TYPE_VUI = 5;
constexpr uint32_t OZT_CONFIG_TYPE_PICTURE_CONTROL_SVC = 10;
// This type names one SVC layer: its _OZT_CONFIG_RATE_CONTROL_SVC_LAYER record carries the
// temporal and quality layer numbers and points to an ordinary 84-byte rate-control block.
constexpr uint32_t OZT_CONFIG_TYPE_RATE_CONTROL_SVC_LAYER = 11;

// Encode item types.
constexpr uint32_t OZT_ITEM_PICTURE = 1;
// The type of an _OZT_ENCODE_ITEM decides what its data pointer points to; the encode request's
// value counts the items at its pointer.
constexpr uint32_t OZT_ITEM_SURFACE = 2;
// Its data points to the 24-byte _OZT_ENCODE_TYPE6, whose pointer sits at offset 16 after two
// driver words.
constexpr uint32_t OZT_ITEM_TYPE6 = 6;

// Output entry flag: the information pointer is set.
constexpr uint32_t OZT_OUTPUT_HAS_INFO = 0x2;

// Sizes of records known by size only.
constexpr uint32_t OZT_CAPS_MODE2_SIZE = 16;
// The wrappers hold every size field to its expected value, so each constant must equal the
// driver's record size exactly; all are multiples of 4, as records of 32-bit fields need.
constexpr uint32_t OZT_CREATE_MODE2_SIZE = 24;
constexpr uint32_t OZT_CONFIG_TYPE4_SIZE = 36;
constexpr uint32_t OZT_CONFIG_TYPE6_SIZE = 276;
constexpr uint32_t OZT_CONFIG_TYPE7_SIZE = 72;
constexpr uint32_t OZT_CONFIG_TYPE8_SIZE = 80;
constexpr uint32_t OZT_CONFIG_TYPE9_SIZE = 16;
// The 6933 request's record pointer targets a 20-byte record, and the 12-byte result comes back
// through the record pointer of _OZT_POINTER_RESPONSE.
constexpr uint32_t OZT_ENTRY6933_RECORD_SIZE = 20;
constexpr uint32_t OZT_ENTRY6933_RESULT_SIZE = 12;
// A short information record ends after pictureType (bytes 0 to 11 of the 24-byte
// _OZT_OUTPUT_INFO), so markedLtrIndex at 16 and usedLtrBits at 20 lie beyond it when size is 12.
constexpr uint32_t OZT_OUTPUT_INFO_SHORT_SIZE = 12;

// ---- requests and responses ------------------------------------------------------------

// Header-only response of the operations that answer nothing.
struct _OZT_RESPONSE {
    // Header that opens every sized record: sizeof the record here and 0 in reserved; this
    // response is the header alone, 8 bytes.
    uint32_t size;
    uint32_t reserved;
};

// Version records passed beside the create-service request and response.
struct _OZT_VERSION {
    uint32_t size;
    uint32_t reserved;
    // Example: 0x00020001 reads as major 2, minor 1.
    uint32_t version;  // major in the high 16 bits, minor in the low 16 bits
};

// With 8-byte pointers, 4 padding bytes follow deviceType (bytes 8 to 11) so that device sits at
// 16; zero at 24 is then padded out to 32 bytes, as the layout asserts check.
struct _OZT_CREATE_SERVICE_REQUEST {
    uint32_t size;
    uint32_t reserved;
    uint32_t deviceType;
    void* device;
    uint32_t zero;
};

// service directly follows the header at 8 and version sits at 16, leaving 4 tail bytes for a
// total of 24.
struct _OZT_CREATE_SERVICE_RESPONSE {
    uint32_t size;
    uint32_t reserved;
    OZT_HANDLE service;
    uint32_t version;
};

// Release service and destroy encoder: one handle.
struct _OZT_HANDLE_REQUEST {
    // handle lies at 8 right after the header, zero at 16, then 4 padding bytes make the record
    // 24.
    uint32_t size;
    uint32_t reserved;
    OZT_HANDLE handle;
    uint32_t zero;
};

// Mode lists, capability requests, encoder state, output queries and reclaims: one value.
struct _OZT_VALUE_REQUEST {
    // Four 32-bit fields and no pointer, so the record is exactly 16 bytes with no padding.
    uint32_t size;
    uint32_t reserved;
    uint32_t value;
    uint32_t zero;
};

// Requests and responses of the unused entry points 6956 and 6944, and of the block readers.
struct _OZT_RECORD12 {
    uint32_t size;
    uint32_t reserved;
    uint32_t value;
};

struct _OZT_GET_MODES_RESPONSE {
    uint32_t size;
    uint32_t reserved;
    // Number of uint32_t modes at modes; modes starts at 16, after 4 padding bytes.
    uint32_t count;
    uint32_t* modes;
};

// Capability records, configuration blocks and the 6933 result: one pointer to a record.
struct _OZT_POINTER_RESPONSE {
    uint32_t size;
    uint32_t reserved;
    // record sits at 8, directly after the header; the record it points to opens with its own size
    // field, which the wrappers check as well.
    void* record;
};

struct _OZT_ENTRY6933_REQUEST {
    uint32_t size;
    uint32_t reserved;
    uint32_t kind;  // must be 1
    // kind at 8 is followed by 4 padding bytes, record at 16 and zero at 24, padded to 32.
    void* record;
    uint32_t zero;
};

// Create encoder, send configuration, encode: a value (mode or count) and a pointer.
struct _OZT_LIST_REQUEST {
    uint32_t size;
    uint32_t reserved;
    // For create encoder this is the mode; for send configuration and encode it counts the 16-byte
    // _OZT_CONFIG or _OZT_ENCODE_ITEM entries at pointer, so count x 16 bytes must be readable
    // there.
    uint32_t value;
    void* pointer;
    uint32_t zero;
};

struct _OZT_CREATE_ENCODER_RESPONSE {
    uint32_t size;
    uint32_t reserved;
    // Passed as the first argument of every encoder operation until it is handed to
    // ozt_destroy_encoder.
    OZT_HANDLE encoder;
};

struct _OZT_REINIT_REQUEST {
    uint32_t size;
    uint32_t reserved;
    // Unlike _OZT_LIST_REQUEST, this record ends with record (bytes 16 to 23), so it is 24 bytes
    // with no zero field.
    uint32_t mode;
    void* record;
};

struct _OZT_LAYER_REQUEST {
    uint32_t size;
    uint32_t reserved;
    // Five words and no pointer: 20 bytes, with the layer pair choosing which SVC rate-control
    // block the reader returns.
    uint32_t temporalLayer;
    uint32_t qualityLayer;
    uint32_t zero;
};

struct _OZT_ENCODE_RESPONSE {
    uint32_t size;
    uint32_t reserved;
    uint32_t bufferId;
};

struct _OZT_OUTPUT;
struct _OZT_QUERY_OUTPUTS_RESPONSE {
    uint32_t size;
    uint32_t reserved;
    // Number of 48-byte _OZT_OUTPUT entries at outputs.
    uint32_t count;
    _OZT_OUTPUT* outputs;
};

// ---- list entries ----------------------------------------------------------------------

struct _OZT_CONFIG {
    // type at 0, 4 padding bytes, block at 8: each entry is 16 bytes.
    uint32_t type;
    void* block;
};

struct _OZT_CONFIG_RATE_CONTROL;
struct _OZT_CONFIG_RATE_CONTROL_SVC_LAYER {
    uint32_t temporalLayer;
    uint32_t qualityLayer;
    // Points to an ordinary _OZT_CONFIG_RATE_CONTROL; the 16-byte entry adds only the two layer
    // numbers in front of it.
    _OZT_CONFIG_RATE_CONTROL* block;
};

struct _OZT_ENCODE_ITEM {
    uint32_t type;
    void* data;
};

struct _OZT_SURFACE_DX11 {
    // texture at 0, arraySlice at 8, then 4 padding bytes: 16 bytes in all.
    void* texture;
    uint32_t arraySlice;
};

// Item type 6; the plug-in never sends it.
struct _OZT_ENCODE_TYPE6 {
    uint32_t size;
    uint32_t reserved;
    uint32_t driverDefined[2];
    void* required;  // must not be null
};

struct _OZT_OUTPUT_INFO {
    uint32_t size;
    uint32_t driverDefined4;
    uint32_t pictureType;
    uint32_t driverDefined12;
    uint32_t markedLtrIndex;
    uint32_t usedLtrBits;
};

struct _OZT_OUTPUT {
    uint32_t size;
    // When bit OZT_OUTPUT_HAS_INFO is clear, info is not to be read.
    uint32_t flags;
    uint32_t bufferId;
    uint32_t driverDefined12;
    const uint8_t* data;  // valid until the output is reclaimed
    // Byte count at data; after it the two driver words (28 to 35) and 4 padding bytes bring info
    // to offset 40.
    uint32_t length;
    uint32_t driverDefined28[2];
    _OZT_OUTPUT_INFO* info;
};

// ---- capability records ----------------------------------------------------------------

struct _OZT_CAPS_AVC {
    // Offsets traced: 8 header bytes, 5 limits (20) and 11 driver words (44) put numProfiles at
    // 72; 64 profiles (256) put numLevels at 332; 64 levels put numRateControlMethods at 592; 16
    // methods (64) put capsValueA at 660 and pairFirst at 672, for 676 bytes.
    uint32_t size;
    uint32_t reserved;
    int32_t maxWidth;
    int32_t minWidth;
    int32_t maxHeight;
    int32_t minHeight;
    int32_t maxBitRate;
    uint32_t driverDefined28[11];
    int32_t numProfiles;
    int32_t profiles[64];
    int32_t numLevels;
    int32_t levels[64];
    int32_t numRateControlMethods;
    int32_t rateControlMethods[16];
    int32_t capsValueA;
    int32_t bPicturesSupported;
    int32_t pairSecond;
    int32_t pairFirst;
};

// Matches _OZT_CAPS_AVC up to bPicturesSupported at 664, then adds the layer limits and two driver
// words, so pairSecond moves from 668 to 684 and the record grows to 692; a reader must pick the
// record type before reading that pair.
struct _OZT_CAPS_SVC {
    uint32_t size;
    uint32_t reserved;
    int32_t maxWidth;
    int32_t minWidth;
    int32_t maxHeight;
    int32_t minHeight;
    int32_t maxBitRate;
    uint32_t driverDefined28[11];
    int32_t numProfiles;
    int32_t profiles[64];
    int32_t numLevels;
    int32_t levels[64];
    int32_t numRateControlMethods;
    int32_t rateControlMethods[16];
    int32_t capsValueA;
    int32_t bPicturesSupported;
    int32_t maxTemporalLayers;
    int32_t maxQualityLayers;
    uint32_t driverDefined676[2];
    int32_t pairSecond;
    int32_t pairFirst;
};

// ---- creation and re-initialisation records --------------------------------------------

// Field-given bits.
constexpr uint32_t OZT_CREATE_AVC_SCAN_TYPE_GIVEN = 0x1;
// The long-term-reference bit is 0x4 in the creation record but 0x2 in the AVC re-initialisation
// record, so given bits cannot be copied between the two.
constexpr uint32_t OZT_CREATE_AVC_LTR_GIVEN = 0x4;
constexpr uint32_t OZT_REINIT_AVC_LTR_GIVEN = 0x2;
constexpr uint32_t OZT_SVC_LTR_GIVEN = 0x4;

// The AVC creation (64 bytes) and re-initialisation (56 bytes) records place shared fields
// differently, for example frameRateNum at 28 against 24 and scanType at 48 against 40, so values
// must be copied field by field, never as a block.
struct _OZT_CREATE_AVC {
    uint32_t size;
    uint32_t given;
    int32_t width;
    int32_t height;
    int32_t profile;
    int32_t level;
    uint32_t driverDefined24;
    int32_t frameRateNum;
    int32_t frameRateDen;
    uint32_t driverDefined36;
    int32_t qualityPreset;
    uint32_t driverDefined44;
    int32_t scanType;
    int32_t numRefFrames;
    int32_t ltrEnabled;
    int32_t maxLtrFrames;
};

struct _OZT_REINIT_AVC {
    uint32_t size;
    uint32_t given;
    int32_t width;
    int32_t height;
    int32_t profile;
    int32_t level;
    int32_t frameRateNum;
    int32_t frameRateDen;
    uint32_t driverDefined32;
    int32_t qualityPreset;
    int32_t scanType;
    uint32_t driverDefined44[2];
    int32_t maxLtrFrames;
};

// The extra driver word at 24 shifts every later field 4 bytes against _OZT_REINIT_SVC: scanType
// 36 against 32, qualityPreset 52 against 48, and the record is 76 bytes against 68.
struct _OZT_CREATE_SVC {
    uint32_t size;
    uint32_t given;
    int32_t width;
    int32_t height;
    int32_t profile;
    int32_t level;
    uint32_t driverDefined24;
    int32_t frameRateNum;
    int32_t frameRateDen;
    int32_t scanType;
    int32_t qualityEnhancementMode;
    int32_t profile2;
    int32_t level2;
    int32_t qualityPreset;
    uint32_t driverDefined56[3];
    int32_t ltrEnabled;
    int32_t maxLtrFrames;
};

struct _OZT_REINIT_SVC {
    uint32_t size;
    uint32_t given;
    int32_t width;
    int32_t height;
    int32_t profile;
    int32_t level;
    int32_t frameRateNum;
    int32_t frameRateDen;
    int32_t scanType;
    int32_t qualityEnhancementMode;
    int32_t profile2;
    int32_t level2;
    int32_t qualityPreset;
    uint32_t driverDefined52[3];
    int32_t maxLtrFrames;
};

// ---- configuration blocks --------------------------------------------------------------

constexpr uint32_t OZT_PICTURE_CONTROL_INTRA_REFRESH_GIVEN = 0x40;
// Bits of given in _OZT_CONFIG_PICTURE_CONTROL.
constexpr uint32_t OZT_PICTURE_CONTROL_B_REFERENCE_GIVEN = 0x80;

struct _OZT_CONFIG_PICTURE_CONTROL {
    uint32_t size;
    uint32_t given;
    uint32_t driverDefined8;
    int32_t entropyCoding;
    uint32_t driverDefined16;
    int32_t deblockingDisabled;
    uint32_t driverDefined24[2];
    int32_t idrPeriod;
    uint32_t driverDefined36;
    int32_t headerSpacing;
    // Example: a 1920 x 1080 picture coded as 1088 rows drops 8 rows, so cropBottom is 4.
    int32_t cropLeft;  // cropping offsets in units of two luma samples
    int32_t cropRight;
    int32_t cropTop;
    int32_t cropBottom;
    uint32_t driverDefined60;
    int32_t slicesPerFrame;
    int32_t intraRefreshMode;
    uint32_t driverDefined72[3];
    int32_t pocType;
    uint32_t driverDefined88[5];
    int32_t intraRefreshMbs;
    int32_t numBPictures;
    int32_t bNotReference;
};

// 21 words, 84 bytes, with no driver-defined gaps.
struct _OZT_CONFIG_RATE_CONTROL {
    uint32_t size;
    uint32_t given;
    int32_t method;
    int32_t targetBitRate;
    int32_t peakBitRate;
    int32_t frameRateNum;
    int32_t frameRateDen;
    int32_t gopSize;
    int32_t qpI;
    int32_t qpP;
    int32_t qpB;
    int32_t vbvBufferSize;
    int32_t maxAuSize;
    int32_t initialVbvFullness;
    int32_t minQp;
    int32_t maxQp;
    int32_t frameSkipping;
    int32_t fillerData;
    int32_t enforceHrd;
    int32_t bQpDelta;
    int32_t refBQpDelta;
};

struct _OZT_CONFIG_MOTION_ESTIMATION {
    uint32_t size;
    uint32_t given;
    uint32_t driverDefined8;
    int32_t halfPixel;
    int32_t quarterPixel;
    uint32_t driverDefined20[17];
};

// max_dec_frame_buffering lands at 540 after 113 driver words starting at 88 (88 + 452 = 540),
// giving 544 bytes.
struct _OZT_CONFIG_VUI {
    uint32_t size;
    uint32_t given;
    uint32_t driverDefined8[8];
    int32_t video_full_range_flag;
    uint32_t driverDefined44[7];
    int32_t timing_info_present_flag;
    // As in H.264 VUI timing, a progressive frame lasts 2 x num_units_in_tick / time_scale
    // seconds: values 1 and 60 give 30 frames per second.
    int32_t num_units_in_tick;
    int32_t time_scale;
    int32_t fixed_frame_rate_flag;
    uint32_t driverDefined88[113];
    int32_t max_dec_frame_buffering;
};

struct _OZT_CONFIG_PICTURE_CONTROL_SVC {
    uint32_t size;
    uint32_t given;
    uint32_t numQualityLayers;
    uint32_t highestTemporalLayer;
    uint32_t driverDefined16[6];
    int32_t mgsVectorMode;
    // Four one-byte entries packed into the word at 44, between mgsVectorMode at 40 and
    // mgsKeyPicturePeriod at 48.
    uint8_t mgsVector[4];
    int32_t mgsKeyPicturePeriod;
    int32_t temporalLayersGiven;
};

// ---- picture record --------------------------------------------------------------------

constexpr uint32_t OZT_PICTURE_FLAG_INSERT_PPS = 0x1;
// Bits of flags in _OZT_PICTURE; each shares its name with an int field of that record.
constexpr uint32_t OZT_PICTURE_FLAG_INSERT_AUD = 0x2;
constexpr uint32_t OZT_PICTURE_FLAG_END_OF_SEQUENCE = 0x4;
constexpr uint32_t OZT_PICTURE_FLAG_END_OF_STREAM = 0x8;
constexpr uint32_t OZT_PICTURE_FLAG_LTR_CONTROL = 0x10;

// 13 words, 52 bytes; ltrBits at 40 is its only unsigned field.
struct _OZT_PICTURE {
    uint32_t size;
    uint32_t flags;
    int32_t insertSps;
    int32_t pictureStructure;
    int32_t forcedPictureType;
    int32_t insertPps;
    int32_t insertAud;
    int32_t endOfSequence;
    int32_t endOfStream;
    int32_t ltrBitsGiven;
    uint32_t ltrBits;
    int32_t markLtr;
    int32_t markLtrIndex;
};

// ---- layout ----------------------------------------------------------------------------

static_assert(sizeof(_OZT_RESPONSE) == 8, "layout");
// These asserts stop the build if any record drifts from the expected layout; the pointer offsets
// (16 in _OZT_CREATE_SERVICE_REQUEST, 8 in _OZT_POINTER_RESPONSE) hold only with 8-byte pointers,
// so the header compiles only for 64-bit targets.
static_assert(sizeof(_OZT_VERSION) == 12, "layout");
static_assert(sizeof(_OZT_CREATE_SERVICE_REQUEST) == 32 && offsetof(_OZT_CREATE_SERVICE_REQUEST, device) == 16 &&
                  offsetof(_OZT_CREATE_SERVICE_REQUEST, zero) == 24,
              "layout");
static_assert(sizeof(_OZT_CREATE_SERVICE_RESPONSE) == 24 && offsetof(_OZT_CREATE_SERVICE_RESPONSE, version) == 16,
              "layout");
static_assert(sizeof(_OZT_HANDLE_REQUEST) == 24 && offsetof(_OZT_HANDLE_REQUEST, zero) == 16, "layout");
static_assert(sizeof(_OZT_VALUE_REQUEST) == 16, "layout");
static_assert(sizeof(_OZT_RECORD12) == 12, "layout");
static_assert(sizeof(_OZT_GET_MODES_RESPONSE) == 24 && offsetof(_OZT_GET_MODES_RESPONSE, modes) == 16, "layout");
static_assert(sizeof(_OZT_POINTER_RESPONSE) == 16 && offsetof(_OZT_POINTER_RESPONSE, record) == 8, "layout");
static_assert(sizeof(_OZT_ENTRY6933_REQUEST) == 32 && offsetof(_OZT_ENTRY6933_REQUEST, record) == 16, "layout");
static_assert(sizeof(_OZT_LIST_REQUEST) == 32 && offsetof(_OZT_LIST_REQUEST, pointer) == 16, "layout");
static_assert(sizeof(_OZT_CREATE_ENCODER_RESPONSE) == 16, "layout");
static_assert(sizeof(_OZT_REINIT_REQUEST) == 24 && offsetof(_OZT_REINIT_REQUEST, record) == 16, "layout");
static_assert(sizeof(_OZT_LAYER_REQUEST) == 20, "layout");
static_assert(sizeof(_OZT_ENCODE_RESPONSE) == 12, "layout");
static_assert(sizeof(_OZT_QUERY_OUTPUTS_RESPONSE) == 24 && offsetof(_OZT_QUERY_OUTPUTS_RESPONSE, outputs) == 16,
              "layout");
static_assert(sizeof(_OZT_CONFIG) == 16 && offsetof(_OZT_CONFIG, block) == 8, "layout");
static_assert(sizeof(_OZT_CONFIG_RATE_CONTROL_SVC_LAYER) == 16, "layout");
static_assert(sizeof(_OZT_ENCODE_ITEM) == 16 && offsetof(_OZT_ENCODE_ITEM, data) == 8, "layout");
static_assert(sizeof(_OZT_SURFACE_DX11) == 16 && offsetof(_OZT_SURFACE_DX11, arraySlice) == 8, "layout");
static_assert(sizeof(_OZT_ENCODE_TYPE6) == 24 && offsetof(_OZT_ENCODE_TYPE6, required) == 16, "layout");
static_assert(sizeof(_OZT_OUTPUT_INFO) == 24, "layout");
static_assert(sizeof(_OZT_OUTPUT) == 48 && offsetof(_OZT_OUTPUT, data) == 16 && offsetof(_OZT_OUTPUT, length) == 24 &&
                  offsetof(_OZT_OUTPUT, info) == 40,
              "layout");
static_assert(sizeof(_OZT_CAPS_AVC) == 676 && offsetof(_OZT_CAPS_AVC, numProfiles) == 72 &&
                  offsetof(_OZT_CAPS_AVC, numLevels) == 332 && offsetof(_OZT_CAPS_AVC, numRateControlMethods) == 592 &&
                  offsetof(_OZT_CAPS_AVC, capsValueA) == 660 && offsetof(_OZT_CAPS_AVC, pairFirst) == 672,
              "layout");
static_assert(sizeof(_OZT_CAPS_SVC) == 692 && offsetof(_OZT_CAPS_SVC, maxTemporalLayers) == 668 &&
                  offsetof(_OZT_CAPS_SVC, maxQualityLayers) == 672 && offsetof(_OZT_CAPS_SVC, pairSecond) == 684,
              "layout");
static_assert(sizeof(_OZT_CREATE_AVC) == 64 && offsetof(_OZT_CREATE_AVC, frameRateNum) == 28 &&
                  offsetof(_OZT_CREATE_AVC, qualityPreset) == 40 && offsetof(_OZT_CREATE_AVC, scanType) == 48 &&
                  offsetof(_OZT_CREATE_AVC, numRefFrames) == 52 && offsetof(_OZT_CREATE_AVC, maxLtrFrames) == 60,
              "layout");
static_assert(sizeof(_OZT_REINIT_AVC) == 56 && offsetof(_OZT_REINIT_AVC, frameRateNum) == 24 &&
                  offsetof(_OZT_REINIT_AVC, qualityPreset) == 36 && offsetof(_OZT_REINIT_AVC, scanType) == 40 &&
                  offsetof(_OZT_REINIT_AVC, maxLtrFrames) == 52,
              "layout");
static_assert(sizeof(_OZT_CREATE_SVC) == 76 && offsetof(_OZT_CREATE_SVC, scanType) == 36 &&
                  offsetof(_OZT_CREATE_SVC, qualityPreset) == 52 && offsetof(_OZT_CREATE_SVC, ltrEnabled) == 68 &&
                  offsetof(_OZT_CREATE_SVC, maxLtrFrames) == 72,
              "layout");
static_assert(sizeof(_OZT_REINIT_SVC) == 68 && offsetof(_OZT_REINIT_SVC, scanType) == 32 &&
                  offsetof(_OZT_REINIT_SVC, qualityPreset) == 48 && offsetof(_OZT_REINIT_SVC, maxLtrFrames) == 64,
              "layout");
// idrPeriod follows eight words at 32, cropLeft sits at 44, and pocType at 84 follows three driver
// words from 72.
static_assert(sizeof(_OZT_CONFIG_PICTURE_CONTROL) == 120 && offsetof(_OZT_CONFIG_PICTURE_CONTROL, idrPeriod) == 32 &&
                  offsetof(_OZT_CONFIG_PICTURE_CONTROL, cropLeft) == 44 &&
                  offsetof(_OZT_CONFIG_PICTURE_CONTROL, slicesPerFrame) == 64 &&
                  offsetof(_OZT_CONFIG_PICTURE_CONTROL, pocType) == 84 &&
                  offsetof(_OZT_CONFIG_PICTURE_CONTROL, intraRefreshMbs) == 108,
              "layout");
static_assert(sizeof(_OZT_CONFIG_RATE_CONTROL) == 84 && offsetof(_OZT_CONFIG_RATE_CONTROL, vbvBufferSize) == 44 &&
                  offsetof(_OZT_CONFIG_RATE_CONTROL, refBQpDelta) == 80,
              "layout");
static_assert(sizeof(_OZT_CONFIG_MOTION_ESTIMATION) == 88, "layout");
static_assert(sizeof(_OZT_CONFIG_VUI) == 544 && offsetof(_OZT_CONFIG_VUI, video_full_range_flag) == 40 &&
                  offsetof(_OZT_CONFIG_VUI, timing_info_present_flag) == 72 &&
                  offsetof(_OZT_CONFIG_VUI, fixed_frame_rate_flag) == 84 &&
                  offsetof(_OZT_CONFIG_VUI, max_dec_frame_buffering) == 540,
              "layout");
static_assert(sizeof(_OZT_CONFIG_PICTURE_CONTROL_SVC) == 56 &&
                  offsetof(_OZT_CONFIG_PICTURE_CONTROL_SVC, mgsVectorMode) == 40 &&
                  offsetof(_OZT_CONFIG_PICTURE_CONTROL_SVC, mgsKeyPicturePeriod) == 48,
              "layout");
static_assert(sizeof(_OZT_PICTURE) == 52 && offsetof(_OZT_PICTURE, ltrBits) == 40, "layout");

// The parsed-picture record of the MPEG-1/MPEG-2 parser engine: one picture's values in the
// form of the DXVA MPEG-2 picture parameters, its quantiser matrices and its slice data. The
// byte layout is a contract with the decoder and with applications that hand the decoder
// ready records; it holds no addresses, so it is the same on 32-bit and 64-bit machines.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one picture's slice data.
#define MPEG2_MAX_BITSTREAM_SIZE 0x200000u  // 2,097,152 bytes

#pragma pack(push, 4)
struct MPEG2ParsedData {
    int32_t PictureCount;       // the engine's picture counter before this record (0 for the first)
    int32_t Width;              // horizontal_size
    int32_t Height;             // vertical_size
    int32_t PictureStructure;   // 1 top field, 2 bottom field, 3 frame
    int32_t PictureCodingType;  // 1 I, 2 P, 3 B, 4 D
    // f_code[0][0] bits 15-12, f_code[0][1] 11-8, f_code[1][0] 7-4, f_code[1][1] 3-0
    uint16_t FCodes;
    // intra_dc_precision 15-14, picture_structure 13-12, top_field_first 11,
    // frame_pred_frame_dct 10, concealment_motion_vectors 9, q_scale_type 8, intra_vlc_format 7,
    // alternate_scan 6, repeat_first_field 5, chroma_420_type 4, progressive_frame 3
    uint16_t PCEElements;
    uint8_t LoadQuantMatrix[4];                   // intra, non-intra, chroma intra, chroma non-intra (0 or 1)
    uint8_t QuantMatrix[4][64];                   // same order; each in bitstream (zigzag scan) order
    uint8_t Bitstream[MPEG2_MAX_BITSTREAM_SIZE];  // from the first slice start code on
    int32_t BitstreamSize;                        // bytes of Bitstream in use
    uint8_t MPEG2Flag;                            // 1 once a sequence_extension was seen, 0 for MPEG-1
    // The sequence's chroma_format (1 4:2:0, also for MPEG-1; 2 4:2:2; 3 4:4:4); 0 in a record
    // that does not say, whose MPEG2Flag then says nothing either.
    uint8_t ChromaFormat;
    uint8_t Reserved[2];
};
#pragma pack(pop)

static_assert(sizeof(MPEG2ParsedData) == 2097444, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, Width) == 4, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, Height) == 8, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, PictureStructure) == 12, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, PictureCodingType) == 16, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, FCodes) == 20, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, PCEElements) == 22, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, LoadQuantMatrix) == 24, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, QuantMatrix) == 28, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, Bitstream) == 284, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, BitstreamSize) == 2097436, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, MPEG2Flag) == 2097440, "MPEG2ParsedData layout");
static_assert(offsetof(MPEG2ParsedData, ChromaFormat) == 2097441, "MPEG2ParsedData layout");

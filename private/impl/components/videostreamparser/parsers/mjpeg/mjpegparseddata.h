// The parsed-picture record of the MJPEG parser engine: where one JPEG image (a frame, or one
// field of an interlaced frame) lies in the input buffer, its picture size and what its frame
// header says of its coding. The decoder takes the compressed bytes straight from the input
// buffer's memory: Length bytes starting at InputAddress + Offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/data.h"

// How the components of an image are sampled, from its frame header.
enum MJPEGSampling : uint8_t {
    MJPEG_SAMPLING_NONE = 0,  // no frame header
    MJPEG_SAMPLING_420,       // three components, chroma halved both ways
    MJPEG_SAMPLING_422,
    MJPEG_SAMPLING_444,
    MJPEG_SAMPLING_440,
    MJPEG_SAMPLING_411,
    MJPEG_SAMPLING_GREY,  // one component
    MJPEG_SAMPLING_RGB,   // three components named R, G, B
    MJPEG_SAMPLING_FOUR,  // four components (CMYK, YCCK)
    MJPEG_SAMPLING_OTHER,
};

inline constexpr const wchar_t* kMJPEGSamplingNames[] = {L"no frame header", L"4:2:0",         L"4:2:2", L"4:4:4",
                                                         L"4:4:0",           L"4:1:1",         L"grey",  L"RGB",
                                                         L"four components", L"other sampling"};

// What the frame header of an image says, in the record's three spare bytes (zero: no header).
struct MJPEGFrameCoding {
    uint8_t Marker;     // second byte of the start-of-frame marker: 0xC0 baseline, 0xC1 extended, ...
    uint8_t Precision;  // sample precision in bits
    uint8_t Sampling;   // MJPEGSampling
};

#pragma pack(push, 4)
struct MJPEGParsedData {
    // Address of the input buffer's host memory (its GetNative()). Pointer-sized, so that a
    // 64-bit address is not cut: the record is 32 bytes here instead of 28 on 32-bit machines.
    const void* InputAddress;
    int32_t Offset;      // byte offset of the image's start-of-image marker in the input
    int32_t Length;      // bytes of the image from its start marker; Offset + Length <= input size
    int32_t Width;       // from the image's baseline start-of-frame marker (0 when it has none)
    int32_t Height;      // same marker; for a field, the field's height
    uint8_t Interlaced;  // 1 when FrameType is not 0
    MJPEGFrameCoding Coding;
    int32_t FrameType;  // vxr::VXR_FRAME_TYPE: 0, or field + bottom/top field bits
};
#pragma pack(pop)

static_assert(offsetof(MJPEGParsedData, InputAddress) == 0, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Offset) == sizeof(void*), "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Length) == sizeof(void*) + 4, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Width) == sizeof(void*) + 8, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Height) == sizeof(void*) + 12, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Interlaced) == sizeof(void*) + 16, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Coding) == sizeof(void*) + 17, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, FrameType) == sizeof(void*) + 20, "MJPEGParsedData layout");
static_assert(sizeof(MJPEGParsedData) == sizeof(void*) + 24, "MJPEGParsedData layout");

// Frame types of the two images of a field pair.
const int32_t MJPEG_FRAME_FIRST_FIELD = vxr::VXR_FRAME_FIELD | vxr::VXR_FRAME_BOTTOM_FIELD;  // 0x0A000000
const int32_t MJPEG_FRAME_SECOND_FIELD = vxr::VXR_FRAME_FIELD | vxr::VXR_FRAME_TOP_FIELD;    // 0x06000000

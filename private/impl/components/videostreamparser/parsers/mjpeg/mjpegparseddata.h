// The parsed-picture record of the MJPEG parser engine: where one JPEG image (a frame, or one
// field of an interlaced frame) lies in the input buffer, and its picture size. The decoder
// takes the compressed bytes straight from the input buffer's memory: Length bytes starting
// at InputAddress + Offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/data.h"

#pragma pack(push, 4)
struct MJPEGParsedData {
    // Address of the input buffer's host memory (its GetNative()). Pointer-sized, so that a
    // 64-bit address is not cut: the record is 32 bytes here instead of 28 on 32-bit machines.
    const void* InputAddress;
    int32_t Offset;       // byte offset of the image's start-of-image marker in the input
    int32_t Length;       // bytes of the image from its start marker; Offset + Length <= input size
    int32_t Width;        // from the image's baseline start-of-frame marker (0 when it has none)
    int32_t Height;       // same marker; for a field, the field's height
    uint8_t Interlaced;   // 1 when FrameType is not 0
    uint8_t Padding[3];
    int32_t FrameType;    // vxr::VXR_FRAME_TYPE: 0, or field + bottom/top field bits
};
#pragma pack(pop)

static_assert(offsetof(MJPEGParsedData, InputAddress) == 0, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Offset) == sizeof(void*), "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Length) == sizeof(void*) + 4, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Width) == sizeof(void*) + 8, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Height) == sizeof(void*) + 12, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, Interlaced) == sizeof(void*) + 16, "MJPEGParsedData layout");
static_assert(offsetof(MJPEGParsedData, FrameType) == sizeof(void*) + 20, "MJPEGParsedData layout");
static_assert(sizeof(MJPEGParsedData) == sizeof(void*) + 24, "MJPEGParsedData layout");

// Frame types of the two images of a field pair.
const int32_t MJPEG_FRAME_FIRST_FIELD = vxr::VXR_FRAME_FIELD | vxr::VXR_FRAME_BOTTOM_FIELD;   // 0x0A000000
const int32_t MJPEG_FRAME_SECOND_FIELD = vxr::VXR_FRAME_FIELD | vxr::VXR_FRAME_TOP_FIELD;    // 0x06000000

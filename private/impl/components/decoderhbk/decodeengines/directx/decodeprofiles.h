// Decoder profiles of the two back ends: for each codec the profile identifier, the decoder
// configuration record handed to the driver and the profile name used in trace lines; the
// capability tables; the MJPEG picture parameters both back ends send. Constant data.
#pragma once

#include <dxva.h>

#include <cstddef>
#include <cstdint>

#include "vxr/result.h"

// One configuration record: the layout both decoding interfaces share.
struct VXRDecoderConfigRecord {
    uint8_t bytes[100];
};
static_assert(sizeof(VXRDecoderConfigRecord) == sizeof(DXVA2_ConfigPictureDecode), "configuration record size");

// The records of each back end, by role (the same values in both where a role appears in both).
enum VXR_DECODER_RECORD : int {
    VXR_RECORD_H264 = 0,
    VXR_RECORD_MVC,         // the adapter maker's multiview profile
    VXR_RECORD_STEREO_MVC,  // the published stereo profile (Direct3D 11 only)
    VXR_RECORD_VC1,
    VXR_RECORD_MPEG2_IDCT,
    VXR_RECORD_WMV9_IDCT,
    VXR_RECORD_MPEG2_VLD,
    VXR_RECORD_MPEG4,
    VXR_RECORD_MJPEG,
    VXR_RECORD_COUNT
};

// The Direct3D 11 engine's nine records and the DXVA2 engine's eight (no stereo record there:
// its slot holds an all-zero record that no table row names).
const DXVA2_ConfigPictureDecode& VXRDX11ConfigRecord(VXR_DECODER_RECORD role);
const DXVA2_ConfigPictureDecode& VXRDXVA2ConfigRecord(VXR_DECODER_RECORD role);

struct VXRDecoderProfile {
    GUID guid;
    const DXVA2_ConfigPictureDecode* config;
    const wchar_t* name;
};

// Direct3D 11 table: by codec and MPEG-4 type. False for a codec without a row (the name is
// then left alone, except codec 0, which sets "Unknown Profile").
bool VXRFindDX11Profile(int32_t codec, int32_t mpeg4Type, VXRDecoderProfile* pProfile);
// The maker's multiview profile of the Direct3D 11 engine, outside its table.
VXRDecoderProfile VXRDX11MakerMVCProfile();
// DXVA2 table: by codec; same conventions.
bool VXRFindDXVA2Profile(int32_t codec, VXRDecoderProfile* pProfile);

// Capability tables: the profile asked about for a codec. VXR_INVALID_ARG for a null out
// pointer, VXR_FAIL without a row.
int32_t VXRFindDX11CapsProfile(int32_t codec, GUID* pGuid);
int32_t VXRFindDXVA2CapsProfile(int32_t codec, GUID* pGuid);

// The 44-byte MJPEG picture parameters of one image.
constexpr size_t kMJPEGPicParamsBytes = 44;
void VXRBuildMJPEGPicParams(int32_t width, int32_t height, int32_t frameType, uint8_t* pOut);

// Loads one buffer of an engine (data, size, buffer type); false when it did not reach the driver.
typedef bool (*VXRBufferLoader)(void* pEngine, const void* pData, uint32_t size, int32_t type);
// The MJPEG buffers of one parsed image (a record of size bytes): the picture parameters, then
// the image's own Length bytes from InputAddress + Offset. Failures are traced under the scope.
VXR_RESULT VXRLoadMJPEGBuffers(const void* pRecord, size_t size, VXRBufferLoader load, void* pEngine,
                               const wchar_t* scope);

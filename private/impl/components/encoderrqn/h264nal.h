// NAL units of the parameter-set writer: the escaped payload of one SPS or PPS. The header
// byte is not stored; the extra-data builder writes it.
#pragma once

#include <cstdint>

#include "h264paramsets.h"

struct vxr_h264_nal {
    int32_t startcodeprefix_len;  // 4 or 3
    int32_t len;                  // payload bytes
    int32_t max_size;             // payload capacity
    int32_t forbidden_bit;
    int32_t nal_unit_type;
    int32_t nal_reference_idc;
    uint8_t* buf;  // escaped payload
};

// A record with a payload of the given capacity; null (after printing the failure) when
// memory runs out.
vxr_h264_nal* alloc_NAL(int32_t bufferSize);
void free_NAL(vxr_h264_nal* nal);

// Escapes the RBSP into the record's payload. False when the payload might not hold it.
bool vxr_h264_fill_nal(vxr_h264_nal* nal, const uint8_t* rbsp, int32_t rbspLength, int32_t nalUnitType,
                       int32_t nalReferenceIdc);

// New NAL records (nal_ref_idc 3, types 7 and 8); null on failure.
vxr_h264_nal* vxr_h264_sps_to_nal(const vxr_h264_sps* sps);
vxr_h264_nal* vxr_h264_pps_to_nal(const vxr_h264_sps* sps, const vxr_h264_pps* pps);

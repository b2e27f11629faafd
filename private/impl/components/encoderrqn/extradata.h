// The encoder's "ExtraData": its SPS and PPS behind Annex B start codes, built from the
// configuration as the driver returned it.
#pragma once

#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/result.h"

#include "encodeconfig.h"
#include "h264paramsets.h"

// The parameter record the configuration gives.
void FillH264Params(const EncodeConfig& config, vxr_h264_params* params);

// A new host buffer (one reference) holding 00 00 00 01 67 <SPS> 00 00 00 01 68 <PPS>.
// VXR_OUT_OF_MEMORY and no buffer when the writer runs out of memory; a failed host
// allocation returns its result.
VXR_RESULT BuildExtraData(const EncodeConfig& config, vxr::VXRContext* context, vxr::VXRBuffer** ppBuffer);

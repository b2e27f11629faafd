// Reading the driver encoder's configuration blocks into a configuration, and sending the blocks
// a configuration marks as changed.
#pragma once

#include <cstdint>

#include "vxr/result.h"

#include "devicecaps.h"
#include "encodeconfig.h"

// Codec ids of the encoder: 5 AVC, 8 SVC. Mode 3 reads and sends the scalable blocks only with
// codec 8, mode 1 the plain rate control only with codec 5.
constexpr int64_t kEncoderCodecAVC = 5;
constexpr int64_t kEncoderCodecSVC = 8;

// Reads picture control, the layer structure and per-layer rate control (SVC), rate control
// (AVC), motion estimation and VUI, stopping at the first refusal (VXR_FAIL). The marks stay.
VXR_RESULT GetEncodeConfig(OZT_HANDLE hOztEncoder, EncodeConfig* pConfig, int64_t codecId, const OztDeviceCaps& caps);

// Prepares the configuration and sends every changed block in one call; nothing changed, no
// call. Clears no mark.
VXR_RESULT SendConfig(OZT_HANDLE hOztEncoder, EncodeConfig* pConfig, int64_t codecId);

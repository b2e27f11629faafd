// What the driver's device can encode: which modes it reports and the capability record of each
// of the two modes the encoder uses.
#pragma once

#include "vxr/result.h"

#include "oztrecords.h"

struct OztDeviceCaps {
    // Capacity of the mode list asked from the driver.
    static constexpr uint32_t kMaxModes = 10;
    // Layer counts the records can describe: temporal_id is a 3-bit field, and the MGS vector has
    // one entry per quality layer.
    static constexpr uint32_t kMaxTemporalLayers = 7;
    static constexpr uint32_t kMaxQualityLayers = sizeof(_OZT_CONFIG_PICTURE_CONTROL_SVC::mgsVector);

    // Both records zero but for their size fields, no mode reported.
    OztDeviceCaps();
    void Clear();
    // Asks the service for its modes and reads the records of modes 1 and 3. VXR_FAIL when the
    // driver refuses; records read before the failure stay filled.
    VXR_RESULT QueryDeviceCaps(OZT_HANDLE service);

    bool avcReported;
    bool svcReported;
    _OZT_CAPS_AVC avc;
    _OZT_CAPS_SVC svc;
};

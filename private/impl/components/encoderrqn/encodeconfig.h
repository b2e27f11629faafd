// The encoder's driver-facing configuration: the creation and re-initialisation records, the
// configuration blocks as the driver returned them, the per-layer rate control of the scalable
// encoder and the marks saying which blocks must go to the driver again.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "oztrecords.h"

struct EncodeConfig {
    struct RateCtrlSvc {
        _OZT_CONFIG_RATE_CONTROL block;
        bool changed;
    };
    // Keyed by (temporal layer, quality layer), ordered by temporal layer first.
    typedef std::map<std::pair<uint32_t, uint32_t>, RateCtrlSvc> LayerMap;

    explicit EncodeConfig(int32_t encoderMode = OZT_MODE_AVC) : mode(encoderMode), scanType(0) { Reset(); }

    // Clears the marks, zeroes the records and blocks (size fields set), width and height 0,
    // frame rate 30/1, no layers. The mode and the scan-type copy stay.
    void Reset();
    // Clears the re-init mark, the four changed marks and every layer's changed flag.
    void ClearDirty();
    // Before sending: crops the padding of the coded size and asks for fixed-rate timing.
    void PrepareSend();
    // The creation record of the mode enables long-term references when it asks for any.
    void UpdateLtrEnable();
    // The layer's rate-control block, added zeroed (size set, unchanged) when missing.
    _OZT_CONFIG_RATE_CONTROL* GetLayerRateControl(uint32_t temporalLayer, uint32_t qualityLayer);
    bool HasLayer(uint32_t temporalLayer, uint32_t qualityLayer) const;
    // Scan type 1 in the AVC creation record: fields, 32-row coded height.
    bool IsInterlaced() const { return createAvc.scanType == 1; }

    bool reinitPending;
    bool rateControlChanged;
    bool pictureControlChanged;
    bool motionEstimationChanged;
    bool vuiChanged;
    int32_t width;
    int32_t height;
    int32_t frameRateNum;
    int32_t frameRateDen;
    int32_t mode;      // OZT_MODE_AVC or OZT_MODE_SVC
    int32_t scanType;  // copy of the last scan type written
    _OZT_CREATE_AVC createAvc;
    _OZT_REINIT_AVC reinitAvc;
    _OZT_CREATE_SVC createSvc;
    _OZT_REINIT_SVC reinitSvc;
    _OZT_CONFIG_PICTURE_CONTROL pictureControl;
    _OZT_CONFIG_RATE_CONTROL rateControl;
    _OZT_CONFIG_MOTION_ESTIMATION motionEstimation;
    _OZT_CONFIG_VUI vui;
    _OZT_CONFIG_PICTURE_CONTROL_SVC pictureControlSvc;
    LayerMap layers;
    _OZT_PICTURE picture;
    // Macroblocks per slice of the configured size and slice count.
    uint32_t mbsPerSlice = 0;
};

/*
 * Maintains EncodeConfig: reset to defaults, clearing of the changed marks, the crop and timing
 * fix-up before sending, the long-term reference switch, and the per-layer rate-control map whose
 * entries are created on first use.
 */
#include "encodeconfig.h"

#include <cstring>

namespace {

// Any record with a `size` field can be cleared this way. The memset clears that field, so it is
// set again afterwards.
template <class Record>
void ZeroRecord(Record& record) {
    std::memset(&record, 0, sizeof(record));
    record.size = sizeof(record);
}

// Padding of a coded dimension up to the unit, as a cropping offset in two-sample units. The
// offsets always describe the present size: no padding crops nothing, whatever an earlier
// size or scan type left there.
void CropPadding(int32_t size, int32_t unit, int32_t* start, int32_t* end) {
    // The outer modulo turns an exact multiple into 0 padding instead of a whole unit. For 1080
    // rows at unit 16, the pad is 8 and the end offset is 4; 1088 gives 0. For 720 at unit 32, the
    // pad is 16 and the end offset is 8.
    const int32_t pad = (unit - size % unit) % unit;
    *start = 0;
    *end = pad / 2;
}

}  // namespace

// The mode, scanType and mbsPerSlice are left as they are. Clearing `layers` invalidates every
// pointer GetLayerRateControl handed out.
void EncodeConfig::Reset() {
    reinitPending = false;
    rateControlChanged = false;
    pictureControlChanged = false;
    motionEstimationChanged = false;
    vuiChanged = false;
    ZeroRecord(createAvc);
    ZeroRecord(reinitAvc);
    ZeroRecord(createSvc);
    ZeroRecord(reinitSvc);
    ZeroRecord(pictureControl);
    ZeroRecord(rateControl);
    ZeroRecord(motionEstimation);
    ZeroRecord(vui);
    ZeroRecord(pictureControlSvc);
    ZeroRecord(picture);
    width = 0;
    height = 0;
    frameRateNum = 30;
    frameRateDen = 1;
    layers.clear();
}

void EncodeConfig::ClearDirty() {
    reinitPending = false;
    rateControlChanged = false;
    pictureControlChanged = false;
    motionEstimationChanged = false;
    vuiChanged = false;
    for (LayerMap::value_type& layer : layers) layer.second.changed = false;
}

void EncodeConfig::PrepareSend() {
    // The row unit comes from the AVC creation record's scan type, whichever mode is set.
    CropPadding(width, 16, &pictureControl.cropLeft, &pictureControl.cropRight);
    // A field picture's macroblock pair spans 32 rows of the frame.
    CropPadding(height, IsInterlaced() ? 32 : 16, &pictureControl.cropTop, &pictureControl.cropBottom);
    vui.timing_info_present_flag = 1;
    vui.fixed_frame_rate_flag = 1;
}

// Only the current mode's creation record is updated. Any other mode changes nothing.
void EncodeConfig::UpdateLtrEnable() {
    if (mode == static_cast<int32_t>(OZT_MODE_AVC)) {
        createAvc.ltrEnabled = createAvc.maxLtrFrames != 0 ? 1 : 0;
    } else if (mode == static_cast<int32_t>(OZT_MODE_SVC)) {
        createSvc.ltrEnabled = createSvc.maxLtrFrames != 0 ? 1 : 0;
    }
}

// A returned pointer stays valid until the entry is erased, which happens only when Reset clears
// the map.
_OZT_CONFIG_RATE_CONTROL* EncodeConfig::GetLayerRateControl(uint32_t temporalLayer, uint32_t qualityLayer) {
    const LayerMap::key_type key(temporalLayer, qualityLayer);
    LayerMap::iterator it = layers.find(key);
    if (it == layers.end()) {
        RateCtrlSvc entry;
        ZeroRecord(entry.block);
        entry.changed = false;
        it = layers.emplace(key, entry).first;
    }
    return &it->second.block;
}

// Unlike GetLayerRateControl, this never adds an entry.
bool EncodeConfig::HasLayer(uint32_t temporalLayer, uint32_t qualityLayer) const {
    return layers.count(LayerMap::key_type(temporalLayer, qualityLayer)) != 0;
}

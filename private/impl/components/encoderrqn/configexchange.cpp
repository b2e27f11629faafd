/*
 * Reads the encoder's configuration blocks from the driver into an EncodeConfig, and sends back
 * the blocks the configuration marks as changed. Each fixed-size block goes through ReadBlock,
 * which points a driver response at the caller's block so the driver fills it in place. Which
 * blocks are read or sent depends on both the configuration's mode and the codec id: an SVC mode
 * paired with the AVC codec id matches neither helper, so it gets neither the AVC rate control nor
 * any SVC block. Reading stops at the first driver refusal and leaves earlier blocks filled.
 * Sending gathers every changed block into one list for a single driver call.
 */
#include "configexchange.h"

#include <algorithm>
#include <vector>

#include "vxr/check.h"

#include "encoderrqnscope.h"
#include "oztclient.h"

namespace {

// The shape shared by the driver getters that fill one whole block through a pointer response.
typedef OZT_STATUS (*BlockReader)(OZT_HANDLE, _OZT_RECORD12*, _OZT_POINTER_RESPONSE*);

// The request carries only its own size. The response carries the destination, so `block` must be
// the record type the reader writes; nothing here checks its size.
OZT_STATUS ReadBlock(BlockReader reader, OZT_HANDLE encoder, void* block) {
    _OZT_RECORD12 request = {sizeof(request), 0, 0};
    _OZT_POINTER_RESPONSE response = {sizeof(response), 0, block};
    return reader(encoder, &request, &response);
}

// Both mode and codec id must agree. For example, mode SVC with codec 5 is false here and also
// false in IsAvc.
bool IsSvc(const EncodeConfig& config, int64_t codecId) {
    return config.mode == static_cast<int32_t>(OZT_MODE_SVC) && codecId == kEncoderCodecSVC;
}

bool IsAvc(const EncodeConfig& config, int64_t codecId) {
    return config.mode == static_cast<int32_t>(OZT_MODE_AVC) && codecId == kEncoderCodecAVC;
}

}  // namespace

VXR_RESULT GetEncodeConfig(OZT_HANDLE hOztEncoder, EncodeConfig* pConfig, int64_t codecId, const OztDeviceCaps& caps) {
    VXR_CHECK_RETURN_MSG(hOztEncoder != NULL && pConfig != NULL, kEncoderRQNScope, VXR_INVALID_POINTER,
                         L"GetEncodeConfig() invalid param");
    EncodeConfig& config = *pConfig;
    OZT_STATUS status = ReadBlock(ozt_get_picture_control_config, hOztEncoder, &config.pictureControl);
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                         L"GetEncodeConfig() Failed to execute GetPictureControlConfig(). OZT error = 0x%08X", status);
    // The SVC picture-control block is read only for SVC mode with the SVC codec.
    if (IsSvc(config, codecId)) {
        status = ReadBlock(ozt_get_picture_control_config_svc, hOztEncoder, &config.pictureControlSvc);
        VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                             L"Failed to execute GetPictureControlConfigSVC(). OZT error = 0x%08X", status);
    }
    if (IsAvc(config, codecId)) {
        status = ReadBlock(ozt_get_rate_control_config, hOztEncoder, &config.rateControl);
        VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                             L"Failed to execute GetRateControlConfig(). OZT error = 0x%08X", status);
    } else if (IsSvc(config, codecId)) {
        // Both loops are inclusive, and temporal layers are capped at 2. With maxTemporalLayers 4
        // and maxQualityLayers 1, t runs 0..2 and q runs 0..1, which makes six driver calls. A
        // negative temporal count gives no iterations.
        const int32_t lastTemporal = std::min(caps.svc.maxTemporalLayers, 2);
        for (int32_t t = 0; t <= lastTemporal; ++t) {
            for (int32_t q = 0; q <= caps.svc.maxQualityLayers; ++q) {
                _OZT_LAYER_REQUEST request = {sizeof(request), 0, static_cast<uint32_t>(t), static_cast<uint32_t>(q),
                                              0};
                // GetLayerRateControl adds a zeroed entry when it is missing, so the driver writes
                // straight into the map's block. std::map nodes do not move, so the pointer stays
                // valid during the loop.
                _OZT_POINTER_RESPONSE response = {
                    sizeof(response), 0, config.GetLayerRateControl(request.temporalLayer, request.qualityLayer)};
                status = ozt_get_rate_control_config_svc(hOztEncoder, &request, &response);
                VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                                     L"Failed to execute GetRateControlConfigSVC(). OZT error = 0x%08X", status);
            }
        }
    }
    // Motion estimation and VUI are read for every mode and codec.
    status = ReadBlock(ozt_get_motion_estimation_config, hOztEncoder, &config.motionEstimation);
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                         L"Failed to execute GetMotionEstimationConfig(). OZT error = 0x%08X", status);
    status = ReadBlock(ozt_get_vui_config, hOztEncoder, &config.vui);
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                         L"Failed to execute GetVUIConfig(). OZT error = 0x%08X", status);
    return VXR_OK;
}

VXR_RESULT SendConfig(OZT_HANDLE hOztEncoder, EncodeConfig* pConfig, int64_t codecId) {
    VXR_CHECK_RETURN_MSG(hOztEncoder != NULL && pConfig != NULL, kEncoderRQNScope, VXR_INVALID_POINTER,
                         L"Invalid param");
    EncodeConfig& config = *pConfig;
    // Runs before any mark is checked, so the crop offsets and timing flags are updated in the
    // configuration even when nothing is sent.
    config.PrepareSend();

    std::vector<_OZT_CONFIG> entries;
    std::vector<_OZT_CONFIG_RATE_CONTROL_SVC_LAYER> layerEntries;
    // The single picture-control mark also governs the SVC picture-control block.
    if (config.pictureControlChanged) {
        entries.push_back({OZT_CONFIG_TYPE_PICTURE_CONTROL, &config.pictureControl});
        if (IsSvc(config, codecId)) {
            entries.push_back({OZT_CONFIG_TYPE_PICTURE_CONTROL_SVC, &config.pictureControlSvc});
        }
    }
    if (config.rateControlChanged) {
        if (IsAvc(config, codecId)) {
            entries.push_back({OZT_CONFIG_TYPE_RATE_CONTROL, &config.rateControl});
        } else if (IsSvc(config, codecId)) {
            // Layer entries are pointed to from the list: reserve so they never move.
            layerEntries.reserve(config.layers.size());
            // Unchanged layers and layers outside the current structure are skipped, and both
            // bounds are inclusive. With highestTemporalLayer 1 and numQualityLayers 0, layers
            // (0,0) and (1,0) are sent while (2,0) and (0,1) are not. The map's key order puts the
            // entries in temporal-then-quality order.
            for (EncodeConfig::LayerMap::value_type& layer : config.layers) {
                if (!layer.second.changed || layer.first.first > config.pictureControlSvc.highestTemporalLayer ||
                    layer.first.second > config.pictureControlSvc.numQualityLayers) {
                    continue;
                }
                layerEntries.push_back({layer.first.first, layer.first.second, &layer.second.block});
                // The list entry points into layerEntries. The reserve above keeps that pointer
                // valid as later layers are pushed.
                entries.push_back({OZT_CONFIG_TYPE_RATE_CONTROL_SVC_LAYER, &layerEntries.back()});
            }
        }
    }
    if (config.motionEstimationChanged) {
        entries.push_back({OZT_CONFIG_TYPE_MOTION_ESTIMATION, &config.motionEstimation});
    }
    if (config.vuiChanged) {
        entries.push_back({OZT_CONFIG_TYPE_VUI, &config.vui});
    }
    // When no mark is set, no driver call is made.
    if (entries.empty()) return VXR_OK;

    // The list points into both local vectors and into the configuration, so it is only valid for
    // this call. The changed marks stay set; ClearDirty clears them.
    _OZT_LIST_REQUEST request = {sizeof(request), 0, static_cast<uint32_t>(entries.size()), entries.data(), 0};
    _OZT_RESPONSE response = {sizeof(response), 0};
    const OZT_STATUS status = ozt_send_config(hOztEncoder, &request, &response);
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                         L"Failed to execute SendConfig(). OZT error = 0x%08X", status);
    return VXR_OK;
}

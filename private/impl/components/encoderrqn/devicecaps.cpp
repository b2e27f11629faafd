/*
 * Fills OztDeviceCaps from the driver. It first asks for the list of encoder modes, then reads the
 * capability record of each AVC or SVC mode into avc or svc and sets that mode's reported flag. A
 * mode that is not reported leaves its record zeroed apart from its size field. After the reads,
 * SVC layer counts larger than the records can describe are cut down.
 */
#include "devicecaps.h"

#include <cstring>

#include "vxr/check.h"

#include "encoderrqnscope.h"
#include "oztclient.h"

OztDeviceCaps::OztDeviceCaps() { Clear(); }

// The size fields are set after the memset because the memset zeroes them too.
void OztDeviceCaps::Clear() {
    std::memset(&avc, 0, sizeof(avc));
    std::memset(&svc, 0, sizeof(svc));
    avc.size = sizeof(avc);
    svc.size = sizeof(svc);
    avcReported = false;
    svcReported = false;
}

VXR_RESULT OztDeviceCaps::QueryDeviceCaps(OZT_HANDLE service) {
    // Clearing first means a repeated query keeps no record or flag from an earlier one.
    Clear();

    uint32_t modes[kMaxModes] = {};
    _OZT_VALUE_REQUEST request = {sizeof(request), 0, kMaxModes, 0};
    _OZT_GET_MODES_RESPONSE response = {sizeof(response), 0, 0, modes};
    const OZT_STATUS status = ozt_get_encoder_modes(service, &request, &response);
    VXR_CHECK_RETURN_MSG(status == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(status, VXR_FAIL),
                         L"Get device caps failed. Could not get num of modes. OZT error = 0x%08X", status);
    // The driver may report more modes than the array holds. Only the entries that fit are read.
    uint32_t count = response.count;
    if (count > kMaxModes) {
        VXR_TRACE(VXR_TRACE_WARNING, kEncoderRQNScope,
                  L"The driver reported %u encoder modes; only the first %u are read", count, kMaxModes);
        count = kMaxModes;
    }
    for (uint32_t i = 0; i < count; ++i) {
        void* target = nullptr;
        // Other modes are ignored. A mode listed twice reads its record again into the same
        // target.
        if (modes[i] == OZT_MODE_AVC) {
            target = &avc;
            avcReported = true;
        } else if (modes[i] == OZT_MODE_SVC) {
            target = &svc;
            svcReported = true;
        } else {
            continue;
        }
        _OZT_VALUE_REQUEST capsRequest = {sizeof(capsRequest), 0, modes[i], 0};
        _OZT_POINTER_RESPONSE capsResponse = {sizeof(capsResponse), 0, target};
        const OZT_STATUS capsStatus = ozt_get_encoder_caps(service, &capsRequest, &capsResponse);
        VXR_CHECK_RETURN_MSG(capsStatus == OZT_STATUS_OK, kEncoderRQNScope, OztFailure(capsStatus, VXR_FAIL),
                             L"Failed to get OZT encoder capabilities. OZT error = 0x%08X", capsStatus);
    }
    // Layer counts (read unsigned) beyond what the records describe are cut to that.
    const uint32_t temporal = static_cast<uint32_t>(svc.maxTemporalLayers);
    const uint32_t quality = static_cast<uint32_t>(svc.maxQualityLayers);
    // The counts are read unsigned, so a negative count such as -1 becomes 4294967295 and is cut
    // to the limit. Only a count over its limit changes: 9 temporal and 2 quality gives 7 and 2.
    if (svcReported && (temporal > kMaxTemporalLayers || quality > kMaxQualityLayers)) {
        VXR_TRACE(VXR_TRACE_WARNING, kEncoderRQNScope,
                  L"The driver reported %u temporal and %u quality layers; at most %u and %u are used", temporal,
                  quality, kMaxTemporalLayers, kMaxQualityLayers);
        svc.maxTemporalLayers = static_cast<int32_t>(temporal < kMaxTemporalLayers ? temporal : kMaxTemporalLayers);
        svc.maxQualityLayers = static_cast<int32_t>(quality < kMaxQualityLayers ? quality : kMaxQualityLayers);
    }
    return VXR_OK;
}

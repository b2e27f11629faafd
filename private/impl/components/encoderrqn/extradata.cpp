/*
 * Builds the encoder's codec extra data in four steps. The configuration becomes a parameter
 * record, the record fills a fresh SPS and PPS, both are written and escaped into NAL records, and
 * the two payloads are copied behind their start codes and header bytes into one new host buffer.
 * FillH264Params must run before the fill and write steps. The SPS, PPS and NAL records are held
 * by unique_ptrs with the matching free functions, so every early return releases them.
 */
#include "extradata.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "vxr/check.h"

#include "encoderrqnscope.h"
#include "h264nal.h"

namespace {

constexpr int32_t kProfileBaseline = 66;
constexpr int32_t kProfileHigh = 100;
// 256 and 257 are the configuration's own profile values and never reach the stream:
// FillH264Params turns them into 66 or 100 plus constraint flags.
constexpr int32_t kProfileConstrainedBaseline = 256;
constexpr int32_t kProfileConstrainedHigh = 257;

struct SpsDeleter {
    void operator()(vxr_h264_sps* p) const { free_SPS(p); }
};
struct PpsDeleter {
    void operator()(vxr_h264_pps* p) const { free_PPS(p); }
};
struct NalDeleter {
    void operator()(vxr_h264_nal* p) const { free_NAL(p); }
};

// Bits of the picture-order-count LSB beyond 4: enough for twice the pictures a B-picture run
// keeps in flight.
int32_t Log2MaxPocLsbMinus4(int32_t bPictures) {
    // Example: 0 B-pictures gives n 4, bits 2 and result 0; 7 B-pictures give n 32, bits 5 and
    // result 1. The result is clamped to 0..12.
    const int64_t n = 2 * std::max<int64_t>(2, 2 * static_cast<int64_t>(bPictures) + 2);
    int32_t bits = 0;
    while ((int64_t{1} << bits) < n) ++bits;
    return std::min(std::max(bits - 4, 0), 12);
}

}  // namespace

void FillH264Params(const EncodeConfig& config, vxr_h264_params* params) {
    // Zeroing first leaves every id and flag not set below at 0, among them both parameter-set ids
    // and constraint_set0, 2 and 3.
    std::memset(params, 0, sizeof(*params));
    vxr_h264_header_init(params);
    const _OZT_CONFIG_PICTURE_CONTROL& pictureControl = config.pictureControl;
    params->crop_left = pictureControl.cropLeft;
    params->crop_right = pictureControl.cropRight;
    params->crop_top = pictureControl.cropTop;
    params->crop_bottom = pictureControl.cropBottom;
    params->pic_order_cnt_type = pictureControl.pocType;

    // Constrained Baseline is Baseline: CAVLC whatever the entropy selector says.
    const int32_t profile = config.createAvc.profile;
    const bool baseline = profile == kProfileBaseline || profile == kProfileConstrainedBaseline;
    params->entropy_coding_mode_flag = baseline ? 0 : 1;
    if (profile == kProfileConstrainedBaseline) {
        params->profile_idc = kProfileBaseline;
        params->constraint_set1_flag = 1;
    } else if (profile == kProfileConstrainedHigh) {
        params->profile_idc = kProfileHigh;
        params->constraint_set4_flag = 1;
        params->constraint_set5_flag = 1;
    } else {
        params->profile_idc = profile;
    }
    params->level_idc = config.createAvc.level;
    params->width = config.width;
    params->height = config.height;
    // A configured count of 0 still declares one reference frame.
    params->max_num_ref_frames = config.createAvc.numRefFrames != 0 ? config.createAvc.numRefFrames : 1;
    params->svc = config.mode == static_cast<int32_t>(OZT_MODE_SVC) ? 1 : 0;
    params->interlaced = config.IsInterlaced() ? 1 : 0;
    if (config.vuiChanged) {
        params->video_signal_type_given = 1;
        params->video_full_range_flag = config.vui.video_full_range_flag;
    }
    // vxr_h264_fill_sps writes the restriction block with max_num_reorder_frames 0, so the block
    // is given only when no B-pictures are configured.
    if (pictureControl.numBPictures == 0) {
        params->bitstream_restriction_given = 1;
        params->max_dec_frame_buffering = config.vui.max_dec_frame_buffering;
    }
    params->log2_max_pic_order_cnt_lsb_minus4 = Log2MaxPocLsbMinus4(pictureControl.numBPictures);
    params->timing_given = 1;
    params->num_units_in_tick = config.frameRateDen;
    // With the denominator as num_units_in_tick, the stream's frame rate time_scale / (2 *
    // num_units_in_tick) equals num / den. Example: 30000/1001 gives 1001 and 60000.
    params->time_scale = static_cast<int32_t>(2u * static_cast<uint32_t>(config.frameRateNum));  // u(32) in the SPS
}

VXR_RESULT BuildExtraData(const EncodeConfig& config, vxr::VXRContext* context, vxr::VXRBuffer** ppBuffer) {
    VXR_CHECK_POINTER(ppBuffer, kEncoderRQNScope);
    *ppBuffer = nullptr;
    VXR_CHECK_POINTER(context, kEncoderRQNScope);

    vxr_h264_params params;
    FillH264Params(config, &params);
    std::unique_ptr<vxr_h264_sps, SpsDeleter> sps(alloc_SPS());
    std::unique_ptr<vxr_h264_pps, PpsDeleter> pps(alloc_PPS());
    VXR_CHECK_RETURN_MSG(sps && pps, kEncoderRQNScope, VXR_OUT_OF_MEMORY,
                         L"BuildExtraData() cannot allocate the parameter sets");
    vxr_h264_fill_sps(sps.get(), &params);
    // The PPS copies its SPS id from the filled SPS, so the SPS is filled first.
    vxr_h264_fill_pps(sps.get(), pps.get(), &params);
    std::unique_ptr<vxr_h264_nal, NalDeleter> spsNal(vxr_h264_sps_to_nal(sps.get()));
    std::unique_ptr<vxr_h264_nal, NalDeleter> ppsNal(vxr_h264_pps_to_nal(sps.get(), pps.get()));
    VXR_CHECK_RETURN_MSG(spsNal && ppsNal, kEncoderRQNScope, VXR_OUT_OF_MEMORY,
                         L"BuildExtraData() cannot write the parameter sets");

    static const uint8_t kSpsHead[] = {0x00, 0x00, 0x00, 0x01, 0x67};
    static const uint8_t kPpsHead[] = {0x00, 0x00, 0x00, 0x01, 0x68};
    // Two five-byte heads plus both escaped payloads; payloads of 20 and 4 bytes make 34.
    const size_t size = sizeof(kSpsHead) + spsNal->len + sizeof(kPpsHead) + ppsNal->len;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> buffer;
    VXR_CHECK_RESULT(context->AllocBuffer(vxr::VXR_MEMORY_HOST, size, &buffer), kEncoderRQNScope);
    uint8_t* out = static_cast<uint8_t*>(buffer->GetNative());
    VXR_CHECK_POINTER(out, kEncoderRQNScope);
    std::memcpy(out, kSpsHead, sizeof(kSpsHead));
    out += sizeof(kSpsHead);
    std::memcpy(out, spsNal->buf, spsNal->len);
    out += spsNal->len;
    std::memcpy(out, kPpsHead, sizeof(kPpsHead));
    out += sizeof(kPpsHead);
    std::memcpy(out, ppsNal->buf, ppsNal->len);
    *ppBuffer = buffer.Detach();
    return VXR_OK;
}

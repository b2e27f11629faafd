/*
 * Fills the per-picture parameters for hardware decoding and hands them to the decoder as buffers.
 * One fixed-size byte block, m_block, holds each codec's structures at the vxrblock offsets, plus
 * length words that are read back at load time. InitDecoder sizes the surface pool and resets the
 * display-order state. PrepareParsedData clears the block and fills it either from a parsed
 * per-codec record (buffer mode 0) or by copying sub-buffers out of an input that starts with a
 * header (buffer mode 1). The Prepare…DecodeBuffers methods then load the filled regions through
 * LoadBuffer. The bitstream and MVC extension pointers point into the caller's input, so that
 * input must outlive the load.
 */
#include "decodeenginedx.h"

#include <dxva.h>

#include <algorithm>
#include <cstring>

#include "h264/h264records.h"
#include "mjpeg/mjpegparseddata.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRDecodeEngineImplDX";

// Size of the header in front of a mode-1 input. Its 32-bit words 1 to 5 give, in order, the
// lengths of the buffers that follow it; word 0 is not read here.
constexpr size_t kModeOneHeaderBytes = 516;

// The maker's drivers from this version on manage H.264 references themselves.
constexpr int kNewDriverMajor = 14;
// Compared as a pair in InitDecoder: 14.300 and 15.0 count as new, 14.299 does not.
constexpr int kNewDriverMinor = 300;

// Zero and negatives are refused. v & (v - 1) clears the lowest set bit, so 16 & 15 = 0 passes and
// 24 & 23 = 16 fails.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Profile class of Reserved8BitsA.
int ProfileClass(uint32_t profileIdc) {
    switch (profileIdc) {
        case 66:
            return 0;
        case 100:
            return 2;
        case 118:
        case 128:
            return 3;
        default:
            return 1;
    }
}

// The number of short slice records that fit in the slice area; addSlice stops at this count.
constexpr size_t kH264SliceRecords =
    (vxrblock::kH264SliceAreaEnd - vxrblock::kH264ShortSlices) / sizeof(DXVA_Slice_H264_Short);

}  // namespace

// Zeroing the whole block here makes ClearBlock's premise, that the slice area past the recorded
// length is already zero, hold from the first picture.
VXRDecodeEngineImplDX::VXRDecodeEngineImplDX(VXRContext* pContext) : VXRDecodeEngineImpl(pContext) {
    std::memset(m_block, 0, sizeof(m_block));
}

VXRDecodeEngineImplDX::~VXRDecodeEngineImplDX() {}

// memcpy lets offsets skip 4-byte alignment and stores in host byte order. The caller must keep
// offset + 4 inside the block.
void VXRDecodeEngineImplDX::PutWord(size_t offset, uint32_t value) { std::memcpy(m_block + offset, &value, 4); }

uint32_t VXRDecodeEngineImplDX::Word(size_t offset) const {
    uint32_t value;
    std::memcpy(&value, m_block + offset, 4);
    return value;
}

// ---- set-up --------------------------------------------------------------------------------

void VXRDecodeEngineImplDX::ResetPictureOrder() {
    // Shared by InitDecoder and ReinitDecoder; it also drops the reference frames.
    m_bOrder = 0;
    m_anchorOrder = 0;
    m_pictureOrder = 0;
    m_reorderDepth = 0;
    m_resetPicture = 0;
    m_view = 0;
    m_keyPicture = 0;
    ClearReferenceFrames();
}

VXR_RESULT VXRDecodeEngineImplDX::InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth,
                                              int32_t allocHeight, int32_t poolSize) {
    // A second call changes nothing, not even the size; ReinitDecoder is the path for new
    // dimensions.
    if (m_initialized) {
        VXR_TRACE(VXR_TRACE_WARNING, kScope, L"Init() - WARRNING: Already Initialized");
        return VXR_OK;
    }
    VXR_CHECK_RETURN_MSG(poolSize >= 0, kScope, VXR_INVALID_ARG, L"Init() - pool size %d", poolSize);
    // Rounded up to whole 32-row units, computed wide: near 2^31 rows the rounding overflows 32 bits.
    const int64_t rows = allocHeight != 0 ? allocHeight : height;
    // For example, 1080 rows give (1080 + 31) / 32 * 32 = 1088.
    const int64_t roundedRows = (rows + 31) / 32 * 32;
    VXR_CHECK_RETURN_MSG(roundedRows <= INT32_MAX, kScope, VXR_INVALID_RESOLUTION,
                         L"Init() - allocation height %I64d too large", static_cast<long long>(roundedRows));
    // Whole NV12 samples: an odd width is rounded up to even, as 4:2:0 chroma pairs the columns.
    const int64_t roundedColumns = (static_cast<int64_t>(allocWidth != 0 ? allocWidth : width) + 1) / 2 * 2;
    // For example, 1919 columns become 1920 and 1920 stays 1920.
    VXR_CHECK_RETURN_MSG(roundedColumns <= INT32_MAX, kScope, VXR_INVALID_RESOLUTION,
                         L"Init() - allocation width %I64d too large", static_cast<long long>(roundedColumns));

    int major = 0, minor = 0, build = 0, revision = 0;
    // A return of 0 is taken as success. On failure m_newDriver keeps whatever value it had.
    if (QueryDisplayDriverVersion(&major, &minor, &build, &revision) == 0) {
        m_newDriver = major > kNewDriverMajor || (major == kNewDriverMajor && minor >= kNewDriverMinor);
    }
    {
        // The pool is resized under m_sect. Added entries are all-zero copies, and entries already
        // present are kept.
        VXRLock lock(&m_sect, VXR_INFINITE);
        _VXRDecodeSurface empty;
        std::memset(&empty, 0, sizeof(empty));
        m_surfaces.resize(static_cast<size_t>(poolSize), empty);
    }
    // -1 means no mode was chosen yet, and it becomes mode 0 (parsed records); a mode set before
    // Init is kept.
    if (m_bufferMode == -1) m_bufferMode = 0;
    m_initialized = true;
    ResetPictureOrder();
    m_prevRefFrameNum = 0;
    m_width = width;
    m_height = height;
    m_allocWidth = static_cast<int32_t>(roundedColumns);
    m_allocHeight = static_cast<int32_t>(roundedRows);
    m_codec = codec;
    std::memset(m_crop, 0, sizeof(m_crop));
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX::ReinitDecoder(int32_t width, int32_t height) {
    // Logs an error but still returns VXR_OK, leaving all state untouched.
    if (!m_initialized) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"ReinitDecoder() Not Initialized");
        return VXR_OK;
    }
    // The new stream counts its display order from the start; the pictures still waiting in the
    // pool, counted before, come out first.
    EndOrderPeriod();
    ResetPictureOrder();
    m_width = width;
    m_height = height;
    std::memset(m_crop, 0, sizeof(m_crop));
    return VXR_OK;
}

// ---- parameter block ---------------------------------------------------------------------

void VXRDecodeEngineImplDX::ClearBlock() {
    // Every structure of every codec lies in the first bytes and in the words at the end, except
    // the H.264 slice control (of a ready-made input, or of a parsed picture of many slices),
    // which may fill the slice area; its length word says how far the last picture's reached.
    // The rest of the area is zero already.
    constexpr size_t kFixedEnd = vxrblock::kMPEG2SliceLength + 4;
    // Summed in 64 bits and clamped to between kFixedEnd and kH264SliceAreaEnd, because the length
    // word may come from a mode-1 header and hold any 32-bit value. A word of 0 clears only up to
    // kFixedEnd; a huge word clears the whole slice area and no further.
    const uint64_t sliceEnd = uint64_t{vxrblock::kH264ShortSlices} + Word(vxrblock::kH264SliceLength);
    const size_t end = sliceEnd < kFixedEnd                     ? kFixedEnd
                       : sliceEnd > vxrblock::kH264SliceAreaEnd ? vxrblock::kH264SliceAreaEnd
                                                                : static_cast<size_t>(sliceEnd);
    std::memset(m_block, 0, end);
    // The words after the slice area are cleared on every call.
    std::memset(m_block + vxrblock::kH264SliceAreaEnd, 0, vxrblock::kSize - vxrblock::kH264SliceAreaEnd);
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) {
    VXR_CHECK_POINTER(pPicture, kScope);
    ClearBlock();
    PutWord(vxrblock::kCodec, static_cast<uint32_t>(codec));
    // Pointers left from the previous picture are dropped, so a codec path that sets none leaves
    // them null instead of pointing into an older input.
    m_pBitstream = nullptr;
    m_pMVCExtension = nullptr;
    std::memset(m_pIDCTBuffers, 0, sizeof(m_pIDCTBuffers));
    std::memset(m_IDCTLengths, 0, sizeof(m_IDCTLengths));

    if (m_bufferMode == 1) {
        const uint8_t* pInput = static_cast<const uint8_t*>(pPicture);
        // Checked before copying, because PrepareModeOne trusts the header lengths completely.
        const VXR_RESULT checked = CheckModeOneInput(codec, pInput, size);
        if (checked != VXR_OK) return checked;
        return PrepareModeOne(codec, pInput);
    }
    switch (codec) {
        case VXR_CODEC_H264:
        case VXR_CODEC_H264MVC:
            return PrepareH264(codec, pPicture, size, index);
        case VXR_CODEC_MPEG2:
            return PrepareMPEG2(pPicture, size, index);
        case VXR_CODEC_MPEG4:
            return PrepareMPEG4(pPicture, size);
        case VXR_CODEC_WMV3:
        case VXR_CODEC_VC1:
            return PrepareVC1(codec, pPicture, size, index);
        case VXR_CODEC_H265:
            return PrepareH265(pPicture, size);
        case VXR_CODEC_MJPEG:
            return PrepareMJPEG(pPicture, size);
        default:
            // The host-transform ids keep the block empty but for its codec word.
            return VXR_OK;
    }
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareH264(int32_t codec, void* pPicture, size_t size, int32_t index) {
    // An MVC record carries an H264MVCViewData right after the parsed data, and the size check
    // covers both.
    const size_t recordSize = sizeof(H264ParsedData) + (codec == VXR_CODEC_H264MVC ? sizeof(H264MVCViewData) : 0);
    VXR_CHECK_RETURN_MSG(size >= recordSize, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - record of %I64u bytes, %I64u expected",
                         static_cast<unsigned long long>(size), static_cast<unsigned long long>(recordSize));
    H264ParsedData* r = static_cast<H264ParsedData*>(pPicture);
    VXR_CHECK_RETURN_MSG(r->BitstreamSize >= 0 && static_cast<uint32_t>(r->BitstreamSize) <= H264_BITSTREAM_BYTES,
                         kScope, VXR_INVALID_ARG, L"PrepareParsedData() - BitstreamSize %d out of range",
                         r->BitstreamSize);
    VXR_CHECK_RETURN_MSG(r->SliceCount >= 0 && static_cast<uint32_t>(r->SliceCount) <= H264_MAX_SLICES, kScope,
                         VXR_INVALID_ARG, L"PrepareParsedData() - SliceCount %d out of range", r->SliceCount);
    for (int32_t s = 0; s < r->SliceCount; ++s) {
        const H264ParsedSlice& slice = r->Slices[s];
        // The sum is taken in 64 bits so that two values near INT32_MAX cannot wrap. Every slice
        // therefore lies inside the bitstream that is later split at start codes.
        VXR_CHECK_RETURN_MSG(
            slice.Offset >= 0 && slice.Size >= 0 && static_cast<int64_t>(slice.Offset) + slice.Size <= r->BitstreamSize,
            kScope, VXR_INVALID_ARG, L"PrepareParsedData() - slice %d outside the bitstream", s);
    }
    // 16 to 65536 is the range of MaxFrameNum in the H.264 standard.
    VXR_CHECK_RETURN_MSG(IsPowerOfTwo(r->MaxFrameNum) && r->MaxFrameNum >= 16 && r->MaxFrameNum <= 65536 &&
                             r->frame_num >= 0 && r->frame_num < r->MaxFrameNum,
                         kScope, VXR_INVALID_ARG, L"PrepareParsedData() - frame_num %d, MaxFrameNum %d out of range",
                         r->frame_num, r->MaxFrameNum);
    if (codec == VXR_CODEC_H264MVC) {
        // The view is known before the decoder's skip test; a view the decoder skips stays out
        // of the reference list, and holds no pool entry (this picture's entry may have been
        // chosen while it was the current view).
        const H264MVCViewData* views =
            reinterpret_cast<const H264MVCViewData*>(static_cast<const uint8_t*>(pPicture) + sizeof(H264ParsedData));
        m_view = views->Views[0].ViewId;
        // A skipped view returns VXR_OK with the block holding only its codec word and no
        // bitstream pointer.
        if (SkipPicture()) return VXR_OK;
        if (m_mvcFallback) ClearView(m_views[1]);
    }

    const H264SPSRecord& sps = r->Sps;
    const H264PPSRecord& pps = r->Pps;
    // The picture parameters describe 8-bit 4:2:0 (or 4:0:0) pictures with a transform: a driver
    // would decode anything else as such, wrongly, so a record that says otherwise is refused.
    VXR_CHECK_RETURN_MSG(sps.bit_depth_luma_minus8 == 0 && sps.bit_depth_chroma_minus8 == 0, kScope, VXR_NOT_SUPPORTED,
                         L"PrepareParsedData() - bit depth %u: only 8-bit pictures are decoded",
                         8 + std::max(sps.bit_depth_luma_minus8, sps.bit_depth_chroma_minus8));
    VXR_CHECK_RETURN_MSG(sps.chroma_format_idc <= 1, kScope, VXR_NOT_SUPPORTED,
                         L"PrepareParsedData() - chroma_format_idc %u: only 4:2:0 and 4:0:0 are decoded",
                         sps.chroma_format_idc);
    for (int32_t s = 0; s < r->SliceCount; ++s) {
        VXR_CHECK_RETURN_MSG(r->Slices[s].qpprime_y_zero_transform_bypass_flag == 0, kScope, VXR_NOT_SUPPORTED,
                             L"PrepareParsedData() - qpprime_y_zero_transform_bypass_flag 1: lossless pictures are "
                             L"not decoded");
    }
    m_pBitstream = r->Bitstream;
    PutWord(vxrblock::kBitstreamLength, static_cast<uint32_t>(r->BitstreamSize));

    DXVA_PicParams_H264* pp = reinterpret_cast<DXVA_PicParams_H264*>(At(vxrblock::kH264PicParams));
    pp->wFrameWidthInMbsMinus1 = static_cast<USHORT>(sps.pic_width_in_mbs_minus1);
    // Interlaced streams count map units per field pair. For example,
    // pic_height_in_map_units_minus1 = 33 gives 2 * 34 - 1 = 67 when frame_mbs_only_flag is 0, and
    // 1 * 68 - 1 = 67 from a progressive 67; both mean 68 macroblock rows, or 1088 lines.
    pp->wFrameHeightInMbsMinus1 =
        static_cast<USHORT>((2 - sps.frame_mbs_only_flag) * (sps.pic_height_in_map_units_minus1 + 1) - 1);
    // Only the low 7 bits of the surface index are kept, so indices above 127 wrap around.
    pp->CurrPic.Index7Bits = static_cast<UCHAR>(index & 0x7F);
    pp->CurrPic.AssociatedFlag = r->field_pic_flag ? (r->bottom_field_flag & 1) : 0;
    pp->num_ref_frames = static_cast<UCHAR>(sps.num_ref_frames);
    pp->field_pic_flag = r->field_pic_flag & 1;
    pp->MbaffFrameFlag = (sps.mb_adaptive_frame_field_flag && !r->field_pic_flag) ? 1 : 0;
    pp->residual_colour_transform_flag = sps.separate_colour_plane_flag & 1;
    pp->sp_for_switch_flag = r->sp_for_switch_flag & 1;
    pp->chroma_format_idc = sps.chroma_format_idc & 3;
    pp->RefPicFlag = r->nal_ref_idc != 0 ? 1 : 0;
    pp->constrained_intra_pred_flag = pps.constrained_intra_pred_flag & 1;
    pp->weighted_pred_flag = pps.weighted_pred_flag & 1;
    pp->weighted_bipred_idc = pps.weighted_bipred_idc & 3;
    pp->MbsConsecutiveFlag = 1;
    pp->frame_mbs_only_flag = sps.frame_mbs_only_flag & 1;
    pp->transform_8x8_mode_flag = pps.transform_8x8_mode_flag & 1;
    pp->MinLumaBipredSize8x8Flag = 1;
    pp->IntraPicFlag = r->IntraPicFlag & 1;
    pp->bit_depth_luma_minus8 = static_cast<UCHAR>(sps.bit_depth_luma_minus8);
    pp->bit_depth_chroma_minus8 = static_cast<UCHAR>(sps.bit_depth_chroma_minus8);
    pp->CurrFieldOrderCnt[0] = r->TopFieldOrderCnt;
    pp->CurrFieldOrderCnt[1] = r->BottomFieldOrderCnt;
    pp->pic_init_qs_minus26 = static_cast<CHAR>(pps.pic_init_qs_minus26);
    pp->chroma_qp_index_offset = static_cast<CHAR>(pps.chroma_qp_index_offset);
    pp->second_chroma_qp_index_offset = static_cast<CHAR>(pps.second_chroma_qp_index_offset);
    pp->ContinuationFlag = 1;
    pp->pic_init_qp_minus26 = static_cast<CHAR>(pps.pic_init_qp_minus26);
    pp->num_ref_idx_l0_active_minus1 = static_cast<UCHAR>(pps.num_ref_idx_l0_active_minus1);
    pp->num_ref_idx_l1_active_minus1 = static_cast<UCHAR>(pps.num_ref_idx_l1_active_minus1);
    // The profile class fills the top two bits and the level the low six. For example, profile 100
    // at level 41 gives 2 * 64 + 41 = 169; a level above 63 would lose its upper bits.
    pp->Reserved8BitsA = static_cast<UCHAR>(ProfileClass(sps.profile_idc) * 64 + (sps.level_idc & 0x3F));
    pp->frame_num = static_cast<USHORT>(r->frame_num);
    pp->log2_max_frame_num_minus4 = static_cast<UCHAR>(sps.log2_max_frame_num_minus4);
    pp->pic_order_cnt_type = static_cast<UCHAR>(sps.pic_order_cnt_type);
    pp->log2_max_pic_order_cnt_lsb_minus4 = static_cast<UCHAR>(sps.log2_max_pic_order_cnt_lsb_minus4);
    pp->delta_pic_order_always_zero_flag = static_cast<UCHAR>(sps.delta_pic_order_always_zero_flag);
    pp->direct_8x8_inference_flag = static_cast<UCHAR>(sps.direct_8x8_inference_flag);
    pp->entropy_coding_mode_flag = static_cast<UCHAR>(pps.entropy_coding_mode_flag);
    pp->pic_order_present_flag = static_cast<UCHAR>(pps.pic_order_present_flag);
    pp->num_slice_groups_minus1 = static_cast<UCHAR>(pps.num_slice_groups_minus1);
    pp->slice_group_map_type = static_cast<UCHAR>(pps.slice_group_map_type);
    pp->deblocking_filter_control_present_flag = static_cast<UCHAR>(pps.deblocking_filter_control_present_flag);
    pp->redundant_pic_cnt_present_flag = static_cast<UCHAR>(pps.redundant_pic_cnt_present_flag);
    // For new drivers, bit 7 is set, bit 0 carries gaps_in_frame_num_value_allowed_flag and bit 1
    // marks IDR. An IDR picture with gaps allowed gives 0x80 + 1 + 2 = 0x83; older drivers get 0.
    pp->Reserved8BitsB =
        m_newDriver ? static_cast<UCHAR>(0x80 + (sps.gaps_in_frame_num_value_allowed_flag & 1) + (r->IdrFlag ? 2 : 0))
                    : 0;
    pp->slice_group_change_rate_minus1 = static_cast<USHORT>(pps.slice_group_change_rate_minus1);

    DXVA_Qmatrix_H264* qm = reinterpret_cast<DXVA_Qmatrix_H264*>(At(vxrblock::kH264Qmatrix));
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 16; ++j) qm->bScalingLists4x4[i][j] = static_cast<UCHAR>(r->ScalingList4x4[i][j]);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 64; ++j) qm->bScalingLists8x8[i][j] = static_cast<UCHAR>(r->ScalingList8x8[i][j]);
    }

    FillReferenceFrames(r, pp, index);

    // One short record per slice, in the whole slice area (the long form is never used). The
    // last entry of a full table spans every remaining slice: they are parted at their start
    // codes (a slice NAL unit holds none and never ends with a zero byte, so the zeros before
    // 00 00 01 open the next slice).
    DXVA_Slice_H264_Short* slices = reinterpret_cast<DXVA_Slice_H264_Short*>(At(vxrblock::kH264ShortSlices));
    size_t count = 0;
    bool fits = true;
    // Once one record fails to fit, fits stays false and every later slice is dropped. The count
    // stops at kH264SliceRecords.
    const auto addSlice = [&](size_t offset, size_t bytes) {
        fits = fits && count < kH264SliceRecords;
        if (!fits) return;
        slices[count].BSNALunitDataLocation = static_cast<UINT>(offset);
        slices[count].SliceBytesInBuffer = static_cast<UINT>(bytes);
        slices[count].wBadSliceChopping = 0;
        ++count;
    };
    for (int32_t s = 0; s < r->SliceCount; ++s) {
        const size_t offset = static_cast<size_t>(r->Slices[s].Offset);
        const size_t end = offset + static_cast<size_t>(r->Slices[s].Size);
        // Every slice before the last table entry maps to one record. Only the slice at index
        // H264_MAX_SLICES - 1 is split, because it holds all the remaining slices.
        if (static_cast<uint32_t>(s) + 1 < H264_MAX_SLICES) {
            addSlice(offset, end - offset);
            continue;
        }
        const uint8_t* bits = r->Bitstream;
        size_t start = offset;
        // The code takes FindStartCode's result as the offset just past a 00 00 01. When none is
        // found, the loop does not run and the whole range becomes one record.
        const int32_t first = FindStartCode(bits + offset, static_cast<int32_t>(end - offset));
        for (size_t nal = first < 0 ? end : offset + static_cast<size_t>(first); nal < end;) {
            const int32_t next = FindStartCode(bits + nal, static_cast<int32_t>(end - nal));
            if (next < 0) break;
            // Traced: for 00 00 01 A B 00 00 00 01 C D, nal starts at A and next is 6. nextStart
            // points at the second 00 and then steps back over the zero before it. The records
            // become 00 00 01 A B (5 bytes) and 00 00 00 01 C D.
            size_t nextStart = nal + static_cast<size_t>(next) - 3;
            while (nextStart > nal && bits[nextStart - 1] == 0) --nextStart;
            addSlice(start, nextStart - start);
            start = nextStart;
            nal += static_cast<size_t>(next);
        }
        addSlice(start, end - start);
    }
    // Written before the fits check, so that a refused picture still tells the next ClearBlock how
    // far its records reach.
    PutWord(vxrblock::kH264SliceLength, static_cast<uint32_t>(count * sizeof(DXVA_Slice_H264_Short)));
    VXR_CHECK_RETURN_MSG(fits, kScope, VXR_NOT_SUPPORTED, L"PrepareParsedData() - more than %I64u slices",
                         static_cast<unsigned long long>(kH264SliceRecords));
    // LoadH264Buffers reads this byte to decide which slice offset it loads from.
    m_block[vxrblock::kH264SliceFormat] = m_bLongSliceFormat ? 1 : 0;
    m_keyPicture = r->IdrFlag;

    if (codec == VXR_CODEC_H264) {
        PutWord(vxrblock::kH264PicStructPresent, static_cast<uint32_t>(r->pic_struct_present_flag));
        PutWord(vxrblock::kH264PicStruct, static_cast<uint32_t>(r->pic_struct));
    } else {
        m_pMVCExtension = static_cast<const uint8_t*>(pPicture) + sizeof(H264ParsedData);
        // For MVC, the pic-struct word holds the length of the extension that follows the record,
        // and PrepareH264MVCDecodeBuffers loads it as that length.
        PutWord(vxrblock::kH264PicStruct, kMVCExtensionBytes);
        // The reorder depth follows num_ref_frames, and the reset flag marks a preceding picture
        // with memory-management operation 5.
        m_reorderDepth = static_cast<int32_t>(sps.num_ref_frames);
        m_resetPicture = r->PrevPicHasMMCO5;
    }
    return VXR_OK;
}

// ---- buffer mode 1 ----------------------------------------------------------------------------

namespace {

// Per codec: the room of each buffer the header names, in header order (0: no room limit, the
// buffer stays in the input), and how many header words name a buffer.
struct ModeOneLayout {
    int32_t codec;
    // The count of header words from word 1 onward that name a buffer, the last one included. For
    // H.264 these are picture parameters, matrix, slices and bitstream; MVC adds the extension.
    int words;
    uint32_t exact[5];  // required length (0: not fixed)
    uint32_t room[5];   // largest length (0: any)
};

// Each room runs from a slice table's start to the next field in the block. A copy within it
// cannot overwrite that codec's slice length word or what lies past the H.264 slice area.
constexpr uint32_t kH264SliceRoom = static_cast<uint32_t>(vxrblock::kH264SliceAreaEnd - vxrblock::kH264ShortSlices);
constexpr uint32_t kMPEG2SliceRoom = static_cast<uint32_t>(vxrblock::kMPEG2SliceLength - vxrblock::kMPEG2Slices);
constexpr uint32_t kVC1SliceRoom = static_cast<uint32_t>(vxrblock::kVC1SliceLength - vxrblock::kVC1Slices);

// The last buffer of each row has room 0 because it is used in place in the input rather than
// copied. Codecs absent here read nothing of a mode-1 input.
constexpr ModeOneLayout kModeOneLayouts[] = {
    // codec                 words  exact lengths              room
    {VXR_CODEC_H264, 4, {1040, 0, 0, 0, 0}, {1040, 224, kH264SliceRoom, 0, 0}},
    {VXR_CODEC_H264MVC, 5, {1040, 0, 0, 0, 0}, {1040, 224, kH264SliceRoom, 0, 0}},
    {VXR_CODEC_MPEG2, 4, {44, 0, 0, 0, 0}, {44, 516, kMPEG2SliceRoom, 0, 0}},
    {VXR_CODEC_WMV3, 3, {44, 0, 0, 0, 0}, {44, kVC1SliceRoom, 0, 0, 0}},
    {VXR_CODEC_VC1, 3, {44, 0, 0, 0, 0}, {44, kVC1SliceRoom, 0, 0, 0}},
    {VXR_CODEC_MPEG4, 2, {256, 0, 0, 0, 0}, {256, 0, 0, 0, 0}},
    {VXR_CODEC_MPEG2_IDCT, 3, {44, 0, 0, 0, 0}, {44, 0, 0, 0, 0}},
};

// Reads word k at byte 4 * k. With k at most 5, reads stay within the first 24 bytes of the
// header.
uint32_t HeaderWord(const uint8_t* pInput, int k) {
    uint32_t value;
    std::memcpy(&value, pInput + 4 * k, 4);
    return value;
}

}  // namespace

VXR_RESULT VXRDecodeEngineImplDX::CheckModeOneInput(int32_t codec, const uint8_t* pInput, size_t size) {
    const ModeOneLayout* layout = nullptr;
    for (const ModeOneLayout& l : kModeOneLayouts) {
        if (l.codec == codec) layout = &l;
    }
    // H.265 inputs are records of the buffer-mode-0 layout, read for the display order.
    VXR_CHECK_RETURN_MSG(codec != VXR_CODEC_H265 || size >= kH265RecordBytes, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - H.265 input of %I64u bytes", static_cast<unsigned long long>(size));
    if (layout == nullptr) return VXR_OK;  // nothing of the input is read
    VXR_CHECK_RETURN_MSG(size >= kModeOneHeaderBytes, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - input of %I64u bytes has no header",
                         static_cast<unsigned long long>(size));
    // Summed in 64 bits so that five 32-bit lengths cannot wrap. For H.264: 516 + 1040 + 224 + 0
    // slice bytes + 1000 bitstream bytes = 2780, which the input must reach.
    uint64_t total = kModeOneHeaderBytes;
    for (int k = 0; k < layout->words; ++k) {
        const uint32_t length = HeaderWord(pInput, k + 1);
        VXR_CHECK_RETURN_MSG(layout->exact[k] == 0 || length == layout->exact[k], kScope, VXR_INVALID_ARG,
                             L"PrepareParsedData() - buffer %d of %u bytes, %u expected", k + 1, length,
                             layout->exact[k]);
        VXR_CHECK_RETURN_MSG(layout->room[k] == 0 || length <= layout->room[k], kScope, VXR_INVALID_ARG,
                             L"PrepareParsedData() - buffer %d of %u bytes exceeds its room of %u", k + 1, length,
                             layout->room[k]);
        total += length;
    }
    // This bound keeps every copy and pointer in PrepareModeOne inside the input.
    VXR_CHECK_RETURN_MSG(total <= size, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - buffers of %I64u bytes in an input of %I64u",
                         static_cast<unsigned long long>(total), static_cast<unsigned long long>(size));
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareModeOne(int32_t codec, const uint8_t* pInput) {
    // Codecs without a layout read nothing of the input (it may be shorter than a header).
    bool hasLayout = false;
    for (const ModeOneLayout& l : kModeOneLayouts) hasLayout = hasLayout || l.codec == codec;
    if (!hasLayout) return VXR_OK;
    const uint8_t* p = pInput + kModeOneHeaderBytes;
    // Words 1 to 4 are read for every codec, even one that names fewer buffers. Each read stays
    // inside the header, whose full size was checked before.
    const uint32_t w1 = HeaderWord(pInput, 1);
    const uint32_t w2 = HeaderWord(pInput, 2);
    const uint32_t w3 = HeaderWord(pInput, 3);
    const uint32_t w4 = HeaderWord(pInput, 4);
    switch (codec) {
        case VXR_CODEC_H264:
        case VXR_CODEC_H264MVC:
            std::memcpy(At(vxrblock::kH264PicParams), p, w1);
            std::memcpy(At(vxrblock::kH264Qmatrix), p + w1, w2);
            std::memcpy(At(vxrblock::kH264ShortSlices), p + w1 + w2, w3);
            PutWord(vxrblock::kH264SliceLength, w3);
            PutWord(vxrblock::kBitstreamLength, w4);
            m_pBitstream = p + w1 + w2 + w3;
            if (codec == VXR_CODEC_H264MVC) {
                m_block[vxrblock::kH264SliceFormat] = 0;
                // The extension follows the bitstream. Its header length goes into the pic-struct
                // word, as in mode 0.
                m_pMVCExtension = m_pBitstream + w4;
                PutWord(vxrblock::kH264PicStruct, HeaderWord(pInput, 5));
            }
            break;
        case VXR_CODEC_MPEG2:
            std::memcpy(At(vxrblock::kMPEG2PicParams), p, w1);
            std::memcpy(At(vxrblock::kMPEG2Qmatrix), p + w1, w2);
            std::memcpy(At(vxrblock::kMPEG2Slices), p + w1 + w2, w3);
            PutWord(vxrblock::kMPEG2SliceLength, w3);
            PutWord(vxrblock::kBitstreamLength, w4);
            m_pBitstream = p + w1 + w2 + w3;
            break;
        case VXR_CODEC_WMV3:
        case VXR_CODEC_VC1:
            std::memcpy(At(vxrblock::kVC1PicParams), p, w1);
            std::memcpy(At(vxrblock::kVC1Slices), p + w1, w2);
            PutWord(vxrblock::kVC1SliceLength, w2);
            PutWord(vxrblock::kBitstreamLength, w3);
            m_pBitstream = p + w1 + w2;
            break;
        case VXR_CODEC_MPEG4:
            std::memcpy(At(vxrblock::kMPEG4PicParams), p, w1);
            PutWord(vxrblock::kBitstreamLength, w2);
            m_pBitstream = p + w1;
            break;
        case VXR_CODEC_MPEG2_IDCT:
            // Nothing is copied: the three buffers stay in the input. The macroblock and residual
            // lengths go into block words.
            m_pIDCTBuffers[0] = p;
            m_pIDCTBuffers[1] = p + w1;
            m_pIDCTBuffers[2] = p + w1 + w2;
            m_IDCTLengths[0] = w1;
            m_IDCTLengths[1] = w2;
            m_IDCTLengths[2] = w3;
            PutWord(vxrblock::kIDCTMacroblockLength, w2);
            PutWord(vxrblock::kIDCTResidualLength, w3);
            break;
        default:
            break;
    }
    return VXR_OK;
}

// ---- loading -----------------------------------------------------------------------------------

void VXRDecodeEngineImplDX::ClearDescriptors() {
    // Null slots are skipped, and the count restarts so that the next loaded buffer fills slot 0.
    for (VXRDecodeBufferDesc* desc : m_pBufferDescs) {
        if (desc != nullptr) std::memset(desc, 0, sizeof(*desc));
    }
    m_bufferCount = 0;
}

bool VXRDecodeEngineImplDX::LoadBuffer(const void* pData, uint32_t size, int32_t type) {
    if (!LoadCompressedBufferFromMemory(pData, size, type)) return false;
    // A descriptor is recorded only after a successful load, and only for the first 10 slots.
    // Later loads still succeed, but the count stays at 10.
    if (m_bufferCount >= 0 && m_bufferCount < 10) {
        VXRDecodeBufferDesc* desc = m_pBufferDescs[m_bufferCount];
        if (desc != nullptr) {
            desc->BufferType = static_cast<uint32_t>(type);
            desc->DataSize = size;
        }
        m_bufferCount++;
    }
    return true;
}

VXR_RESULT VXRDecodeEngineImplDX::LoadH264Buffers() {
    // Loaded in the order picture parameters, matrix, slice control, bitstream. The first failure
    // stops the sequence and returns LoadFailure().
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kH264PicParams), sizeof(DXVA_PicParams_H264), DXVA2_PictureParametersBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load picture parameters buffer");
    VXR_CHECK_RETURN_MSG(
        LoadBuffer(At(vxrblock::kH264Qmatrix), sizeof(DXVA_Qmatrix_H264), DXVA2_InverseQuantizationMatrixBufferType),
        kScope, LoadFailure(), L"ERROR: Could not load inverse quantization buffer");
    const size_t slices = m_block[vxrblock::kH264SliceFormat] ? vxrblock::kH264LongSlices : vxrblock::kH264ShortSlices;
    VXR_CHECK_RETURN_MSG(LoadBuffer(At(slices), Word(vxrblock::kH264SliceLength), DXVA2_SliceControlBufferType), kScope,
                         LoadFailure(), L"ERROR: Could not load slice control buffer");
    VXR_CHECK_RETURN_MSG(LoadBuffer(m_pBitstream, Word(vxrblock::kBitstreamLength), DXVA2_BitStreamDateBufferType),
                         kScope, LoadFailure(), L"ERROR: Could not load bitstream buffer");
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareH264DecodeBuffers() {
    ClearDescriptors();
    // Written at load time from m_pictureOrder, overriding whatever the block held, including
    // picture parameters copied from a mode-1 input.
    reinterpret_cast<DXVA_PicParams_H264*>(At(vxrblock::kH264PicParams))->StatusReportFeedbackNumber =
        static_cast<UINT>(m_pictureOrder);
    const VXR_RESULT result = LoadH264Buffers();
    if (result != VXR_OK) return result;
    // Counts only pictures whose buffers all loaded; a failure leaves it unchanged.
    m_submitCount++;
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX::PrepareH264MVCDecodeBuffers() {
    ClearDescriptors();
    const VXR_RESULT result = LoadH264Buffers();
    if (result != VXR_OK) return result;
    // In fallback mode the extension is not loaded, so the decoder receives only the base-view
    // buffers.
    if (!m_mvcFallback) {
        VXR_CHECK_RETURN_MSG(
            LoadBuffer(m_pMVCExtension, Word(vxrblock::kH264PicStruct), DXVA2_MacroBlockControlBufferType), kScope,
            LoadFailure(), L"ERROR: Could not load MVC extension buffer");
    }
    m_submitCount++;
    return VXR_OK;
}

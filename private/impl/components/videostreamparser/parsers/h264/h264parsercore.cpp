/*
 * Parses an H.264 Annex B byte stream into fixed-layout picture records. ParseInto points the
 * shared read state (m_pData, m_nDataSize, m_nPosition) at the converter's output and sets the
 * record for one call. It then runs ParseNalUnits and, when a picture is ready, has FillRecord
 * write the record from the saved picture state. FindAnnexBNalUnit cuts units at start codes.
 * GetNextNalUnit skips empty or unreadable ones, keeps an escaped copy in m_pNaluCopy and removes
 * emulation prevention. ProcessExtraDataBytes runs the same parse in a parameters-only mode and
 * takes the picture size from the SPS it stores.
 */
#include "h264/h264parsercore.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "h264/h264profiles.h"
#include "h264/h264trace.h"
#include "vxr/h264levels.h"

H264ParserCore::H264ParserCore(bool mvc)
    : m_bReady(false),
      m_bMVC(mvc),
      m_pData(nullptr),
      m_nDataSize(0),
      m_nPosition(0),
      m_pNalu(nullptr),
      m_pNaluCopy(nullptr),
      m_psPartition(),
      m_slicePartition(),
      m_seiPartition(),
      m_spsTable(H264_MAX_SPS),
      m_subsetSpsTable(H264_MAX_SPS),
      m_ppsTable(H264_MAX_PPS),
      m_sliceGroupMaps(H264_MAX_PPS),
      m_pScratchSPS(nullptr),
      m_pScratchPPS(nullptr),
      m_pActiveSPS(nullptr),
      m_pActivePPS(nullptr),
      m_nMaxFrameNum(0),
      m_pScalingLists(),
      m_nLosslessFlag(0),
      m_losslessFlags{std::vector<int32_t>(H264_MAX_SPS), std::vector<int32_t>(H264_MAX_SPS)},
      m_img(),
      m_prevSlice(),
      m_bPrevSliceInRun(false),
      m_nPrevPicHasMMCO5(0),
      m_nTopFieldOrderCntAfterMMCO5(0),
      m_pSliceNalus(H264_MAX_SLICES),
      m_sliceValues(H264_MAX_SLICES),
      m_nPendingSlices(0),
      m_nPendingBytes(0),
      m_nLastNalType(0),
      m_pBitstreamWrite(nullptr),
      m_pRecord(nullptr),
      m_nClearedSlices(0),
      m_nSliceCount(0),
      m_nBitstreamSize(0),
      m_nPictureCount(0),
      m_bPictureReady(false),
      m_bParamsOnly(false),
      m_pLastStoredSPS(nullptr),
      m_head(),
      m_pSpsCopySource(nullptr),
      m_nSpsCopyStores(0),
      m_nSpsStores(0),
      m_pictureImg(),
      m_nPictureMaxFrameNum(0),
      m_nPictureLossless(0),
      m_nPictureViewId(0),
      m_nWidth(0),
      m_nHeight(0),
      m_nErrorCount(0) {
    // The working unit gets the full H264_MAX_NALU_BYTES capacity up front; the copy starts at
    // zero capacity and is grown by EnsureNaluBuffer in GetNextNalUnit.
    m_pNalu.reset(AllocNALU(static_cast<int32_t>(H264_MAX_NALU_BYTES)));
    if (!m_pNalu) {
        // Allocation failures are reported but construction goes on; m_bReady records whether
        // every buffer exists, and ParseInto and ProcessExtraDataBytes refuse to work without it.
        ReportError("Could not allocate memory: %s", "AllocNALU: n");
    }
    m_pNaluCopy.reset(AllocNALU(0));
    if (!m_pNaluCopy) {
        ReportError("Could not allocate memory: %s", "AllocNALU: n");
    }
    for (NaluPtr& slot : m_pSliceNalus) {
        slot.reset(AllocNALU(0));
        if (!slot) {
            ReportError("Could not allocate memory: %s", "AllocNALU: n");
        }
    }
    m_psPartition = OwnPartition(1);
    m_slicePartition = OwnPartition(3);
    if (!m_psPartition || !m_slicePartition) {
        ReportError("AllocPartition: Memory allocation for streamBuffer failed");
    }
    m_seiPartition = OwnPartition(1);
    if (!m_seiPartition) {
        ReportError("AllocPartition: Memory allocation for streamBuffer failed");
    }
    m_pScratchSPS.reset(AllocSPS());
    if (!m_pScratchSPS) {
        ReportError("Could not allocate memory: %s", "AllocSPS: SPS");
    }
    m_pScratchPPS.reset(AllocPPS());
    if (!m_pScratchPPS) {
        ReportError("Could not allocate memory: %s", "AllocPPS: PPS");
    }
    m_bReady = m_pNalu && m_pNaluCopy && m_psPartition && m_slicePartition && m_seiPartition && m_pScratchSPS &&
               m_pScratchPPS &&
               std::all_of(m_pSliceNalus.begin(), m_pSliceNalus.end(), [](const NaluPtr& n) { return !!n; });
    InitPreviousSlice();
}

H264ParserCore::~H264ParserCore() {}

void H264ParserCore::Report(ReportKind kind, const char* fmt, va_list args) {
    // Messages longer than 299 characters are cut by vsnprintf.
    char text[300];
    std::vsnprintf(text, sizeof(text), fmt, args);
    // Every report, of either kind, is counted and kept as the last error.
    ++m_nErrorCount;
    m_lastError = text;
    // Reading reports (allocation and unit-reading failures) also go to stderr and
    // H264_CHECK_FAILED; Stream reports, for bad values in the stream, only go to the trace.
    if (kind == ReportKind::Reading) {
        std::fprintf(stderr, "%s\n", text);
        H264_CHECK_FAILED(L"h264parser_util", text);
    } else {
        H264_TRACE_ERROR(L"H264Parser", L"%hs", text);
    }
}

void H264ParserCore::Error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Report(ReportKind::Stream, fmt, args);
    va_end(args);
}

void H264ParserCore::ReportError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Report(ReportKind::Reading, fmt, args);
    va_end(args);
}

bool H264ParserCore::ReadUeIn(const char* label, uint32_t max, Bitstream* s, uint32_t* value) {
    *value = ReadUe(label, s);
    // The decoded value is stored even when out of range, so callers see it alongside the false
    // result.
    if (*value > max) {
        Error("%s %u out of range", label, *value);
        return false;
    }
    return true;
}

bool H264ParserCore::ReadUeIn(const char* label, uint32_t max, Bitstream* s, int32_t* value) {
    // Reads through the unsigned overload; with max at most INT32_MAX, any accepted code fits the
    // int32_t.
    uint32_t code = 0;
    const bool inRange = ReadUeIn(label, max, s, &code);
    *value = static_cast<int32_t>(code);
    return inRange;
}

bool H264ParserCore::ReadSeIn(const char* label, int32_t min, int32_t max, Bitstream* s, int32_t* value) {
    *value = ReadSe(label, s);
    if (*value < min || *value > max) {
        Error("%s %d out of range", label, *value);
        return false;
    }
    return true;
}

bool H264ParserCore::SeekPosition(int32_t value, bool relative) {
    // Computed in 64 bits so a negative offset cannot wrap. Position 10 with relative -15 gives
    // -5, which is clamped to 0 and reported by returning true. A target past the end is clamped
    // to m_nDataSize and returns false.
    int64_t target = relative ? static_cast<int64_t>(m_nPosition) + value : value;
    const bool negative = target < 0;
    target = std::max<int64_t>(0, std::min<int64_t>(target, m_nDataSize));
    m_nPosition = static_cast<uint32_t>(target);
    return negative;
}

namespace {
// Offset of the first 00 00 01 at or after from, or end when there is none. The zero bytes are
// found with memchr: a start code needs two of them, and slice data holds few.
uint32_t FindStartCode(const uint8_t* data, uint32_t from, uint32_t end) {
    uint32_t i = from;
    // Only offsets with at least three bytes left can start a code, so memchr scans end - i - 2
    // bytes and any zero it finds has two readable bytes after it.
    while (end - i >= 3) {
        const void* zero = memchr(data + i, 0, end - i - 2);
        if (zero == nullptr) {
            break;
        }
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data);
        if (data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
        // If the next byte is also zero, the pair may start a code one byte on (00 00 00 01 is
        // found at offset 1). Otherwise the next byte is nonzero and cannot start one, so two
        // bytes are skipped.
        i += (data[i + 1] == 0) ? 1 : 2;
    }
    return end;
}
}  // namespace

int32_t H264ParserCore::FindAnnexBNalUnit(NALU* nalu) {
    // Returns 0 at end of data and -1 when no start code remains (the rest is skipped). Otherwise
    // it returns the new read position, which is at least 3 and so positive.
    if (m_nPosition >= m_nDataSize) {
        return 0;
    }
    const uint8_t* data = m_pData;
    const uint32_t first = FindStartCode(data, m_nPosition, m_nDataSize);
    if (first == m_nDataSize) {
        m_nPosition = m_nDataSize;
        return -1;
    }
    // The unit starts after the three-byte code; a fourth leading zero, as in 00 00 00 01, was
    // stripped from the previous unit or skipped before the first.
    const uint32_t start = first + 3;
    uint32_t end = m_nDataSize;
    const uint32_t next = FindStartCode(data, start, m_nDataSize);
    if (next != m_nDataSize) {
        // The unit ends where the zeros before the next start code begin (trailing_zero_8bits).
        end = next;
        while (end > start && data[end - 1] == 0) {
            --end;
        }
    }
    // With no next code the position becomes the end of data, so the next call returns 0; the
    // strip below then removes the last unit's trailing zeros.
    m_nPosition = end;
    while (end > start && data[end - 1] == 0) {
        --end;  // trailing_zero_8bits
    }
    const uint32_t len = end - start;
    nalu->len = len;
    nalu->loss_count = 0;
    nalu->escapes_removed = 0;
    // The position has already moved past the unit, so the caller can go on with the next one
    // after this one is dropped.
    if (len > H264_MAX_NALU_BYTES || len > nalu->capacity) {
        // Too large for the working buffers: the unit is dropped by the caller.
        nalu->len = 0;
        nalu->nal_unit_type = 0;
        Error("NAL unit of %u bytes is larger than the supported %u bytes, dropped", len, H264_MAX_NALU_BYTES);
        return static_cast<int32_t>(m_nPosition);
    }
    memcpy(nalu->buf, data + start, len);
    // Eight zero bytes follow the payload, so bit reads that run past its end see zeros.
    memset(nalu->buf + len, 0, 8);
    if (len > 0) {
        // Header byte fields: 0x67, for example, gives forbidden_bit 0, nal_ref_idc 3 and
        // nal_unit_type 7.
        nalu->forbidden_bit = (nalu->buf[0] >> 7) & 1;
        nalu->nal_ref_idc = (nalu->buf[0] >> 5) & 3;
        nalu->nal_unit_type = nalu->buf[0] & 0x1F;
    } else {
        nalu->forbidden_bit = nalu->nal_ref_idc = nalu->nal_unit_type = 0;
    }
    return static_cast<int32_t>(m_nPosition);
}

int32_t H264ParserCore::GetNextNalUnit(NALU* nalu) {
    for (;;) {
        const int32_t ret = FindAnnexBNalUnit(nalu);
        // A missing start code ends the read like end of data, but is reported.
        if (ret < 0) {
            ReportError("Error while getting the NALU in annexb, exit\n");
            return 0;
        }
        if (ret == 0) {
            return 0;
        }
        if (nalu->len == 0) {
            continue;  // an empty or dropped unit: go on with the next one
        }
        // The escaped bytes are copied to m_pNaluCopy before emulation prevention is removed in
        // place, so the unit is kept in both forms. A copy that cannot grow sets m_bOutOfMemory,
        // which ParseInto turns into VXR_OUT_OF_MEMORY.
        if (!EnsureNaluBuffer(m_pNaluCopy.get(), nalu->len)) {
            ReportError("Could not allocate memory: %s", "AllocNALU: n->buf");
            m_bOutOfMemory = true;
            continue;
        }
        memcpy(m_pNaluCopy->buf, nalu->buf, nalu->len);
        m_pNaluCopy->len = nalu->len;
        if (RemoveEmulationPrevention(nalu) < 0) {
            ReportError("Invalid startcode emulation prevention found.");
            continue;  // the unit cannot be read reliably: drop it
        }
        if (nalu->forbidden_bit) {
            std::fprintf(stderr, "Found NALU with forbidden_bit set, bit error?\n");
        }
        // The length returned is the one left after the escapes were removed.
        return static_cast<int32_t>(nalu->len);
    }
}

// pic_width_in_mbs_minus1 of 119 gives 1920. Height doubles when frame_mbs_only_flag is 0, so 33
// map units minus1 gives 2*34*16 = 1088, the same as 67 with the flag set.
void H264ParserCore::ComputeSize(const H264SPSRecord& sps, int32_t* width, int32_t* height) const {
    *width = static_cast<int32_t>((sps.pic_width_in_mbs_minus1 + 1) * 16);
    *height = static_cast<int32_t>((2 - sps.frame_mbs_only_flag) * (sps.pic_height_in_map_units_minus1 + 1) * 16);
}

VXR_RESULT H264ParserCore::ParseInto(bool hasInput, const uint8_t* data, uint32_t size, uint8_t* record, bool refill) {
    if (!m_bReady || record == nullptr) {
        return VXR_INVALID_ARG;
    }
    // Without new input (a repeat call), the data and position left from the previous call are
    // kept, and parsing goes on where it stopped.
    if (hasInput) {
        m_pData = data;
        m_nDataSize = (data != nullptr) ? size : 0;
        m_nPosition = 0;
        if (m_nDataSize > 0) {
            uint8_t* out = nullptr;
            uint32_t outSize = 0;
            // From here on the parser reads the converter's output, not the caller's bytes.
            const int converted = m_converter.Convert(&out, &outSize, m_pData, m_nDataSize);
            if (converted < 0) {
                ForgetData();
                H264_TRACE_ERROR(L"H264Parser", L"%hs", "ParseInto() - no memory for the converted input");
                return VXR_OUT_OF_MEMORY;
            }
            m_pData = out;
            m_nDataSize = (out != nullptr) ? outSize : 0;
        }
    }
    m_img.view_id = 0;
    m_pRecord = reinterpret_cast<H264ParsedData*>(record);
    // A new record restarts m_nClearedSlices at 0; a refilled record keeps the count from its
    // previous fill.
    if (!refill) {
        m_nClearedSlices = 0;
    }
    m_pBitstreamWrite = m_pRecord->Bitstream;
    m_bPictureReady = false;
    m_bOutOfMemory = false;
    ParseNalUnits();
    VXR_RESULT result = VXR_EOF;
    if (m_bOutOfMemory) {
        // A unit was dropped for want of memory: the picture it belongs to is lost, with the rest
        // of the input and the slices gathered for it.
        ForgetData();
        m_nPendingSlices = 0;
        m_nPendingBytes = 0;
        result = VXR_OUT_OF_MEMORY;
    } else if (m_bPictureReady) {
        FillRecord(m_pRecord);
        // VXR_REPEAT tells the caller that input remains after this picture; without a ready
        // picture the result stays VXR_EOF.
        result = IsEndOfData() ? VXR_OK : VXR_REPEAT;
    }
    // The record pointer is valid only for this call, so it is cleared before returning.
    m_pRecord = nullptr;
    m_pBitstreamWrite = nullptr;
    m_bPictureReady = false;
    return result;
}

VXR_RESULT H264ParserCore::ProcessExtraDataBytes(const uint8_t* data, uint32_t size) {
    if (!m_bReady) {
        return VXR_OUT_OF_MEMORY;  // the parser's buffers are missing
    }
    if (data == nullptr) {
        return VXR_INVALID_ARG;
    }
    if (m_converter.ProcessExtradata(data, size) < 0) {
        H264_TRACE_ERROR(L"H264Parser", L"%hs", "ProcessExtraData() - no memory for the parameter sets");
        return VXR_OUT_OF_MEMORY;
    }
    if (m_converter.GetExtraData() != nullptr && m_converter.GetExtraDataSize() > 0) {
        m_pData = m_converter.GetExtraData();
        m_nDataSize = m_converter.GetExtraDataSize();
        m_nPosition = 0;
        m_img.view_id = 0;
        // The pass reads parameter sets only, and m_pLastStoredSPS is cleared so the size is taken
        // only from an SPS stored in this pass.
        m_bParamsOnly = true;
        m_pLastStoredSPS = nullptr;
        ParseNalUnits();
        m_bParamsOnly = false;
        // The size comes from the sequence parameter set just read.
        if (m_pLastStoredSPS != nullptr) {
            ComputeSize(*m_pLastStoredSPS, &m_nWidth, &m_nHeight);
        }
        GetDPBSize();
    }
    return VXR_OK;
}

int32_t H264ParserCore::GetDPBSize() {
    // Without an active SPS, the first table entry is used.
    const H264SPSRecord* sps = m_pActiveSPS != nullptr ? m_pActiveSPS : &m_spsTable[0];
    const bool level1b = sps->profile_idc < 100 && sps->profile_idc != 44 && sps->constrained_set3_flag == 1;
    const vxr::VXRH264LevelLimits* level = vxr::VXRFindH264Level(static_cast<int32_t>(sps->level_idc), level1b);
    if (level == nullptr) {
        Error("GetDPBSize() undefined level_idc=%d", static_cast<int>(sps->level_idc));
        // An unknown level falls back to 16.
        return 16;
    }
    // Both sides are scaled by 384, so n is the level's DPB macroblock limit over the frame's
    // macroblocks: a limit of 32768 with a 120 by 68 frame gives 4.
    const int64_t maxDpb = static_cast<int64_t>(level->maxDpbMbs) * 384;  // bytes
    const int64_t frameSize = static_cast<int64_t>(sps->pic_width_in_mbs_minus1 + 1) *
                              (sps->pic_height_in_map_units_minus1 + 1) * (2 - sps->frame_mbs_only_flag) * 384;
    int64_t n = maxDpb / frameSize;
    // Multiview profiles are capped at 8, so n = 10 gives min(20, 16) / 2 = 8; other profiles are
    // capped at 16.
    if (IsMultiviewProfile(sps->profile_idc)) {
        n = std::min<int64_t>(2 * n, 16) / 2;
    } else {
        n = std::min<int64_t>(n, 16);
    }
    // When the stream states max_dec_frame_buffering, it replaces the level-derived count, with a
    // floor of 1. It does so even when larger, which is only reported.
    if (sps->vui_parameters_present_flag && sps->bitstream_restriction_flag) {
        if (static_cast<int64_t>(sps->max_dec_frame_buffering) > n) {
            Error("GetDPBSize() max_dec_frame_buffering=%d larger than MaxDpbSize=%d",
                  static_cast<int>(sps->max_dec_frame_buffering), static_cast<int>(n));
        }
        n = std::max<int64_t>(1, sps->max_dec_frame_buffering);
    }
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

void H264ParserCore::FillRecord(H264ParsedData* rec) {
    const H264ImageParameters& img = m_pictureImg;
    // One copy from the Sps through the scaling lists, between equally aligned addresses.
    memcpy(&rec->Sps, &m_head.Sps, kRecordHeadCopyBytes);
    rec->BitstreamSize = static_cast<int32_t>(m_nBitstreamSize);
    rec->SliceCount = static_cast<int32_t>(m_nSliceCount);
    rec->TopFieldOrderCnt = img.toppoc;
    rec->BottomFieldOrderCnt = img.bottompoc;
    // A picture count of 1 gives picture number 0.
    rec->PictureNumber = static_cast<int32_t>(m_nPictureCount) - 1;
    rec->IntraPicFlag = (img.slice_type == 2) ? 1 : 0;
    rec->bottom_field_flag = img.bottom_field_flag;
    rec->field_pic_flag = img.field_pic_flag;
    rec->nal_ref_idc = img.nal_ref_idc;
    rec->frame_num = img.frame_num;
    rec->sp_for_switch_flag = img.sp_for_switch_flag;
    rec->pic_struct_present_flag = img.pic_struct_present_flag;
    rec->pic_struct = img.pic_struct;
    rec->IdrFlag = img.idr_flag;
    rec->direct_spatial_mv_pred_flag = img.direct_spatial_mv_pred_flag;
    rec->cabac_init_idc = img.cabac_init_idc;
    // The record gets the previous picture's MMCO5 flag before the member is updated with this
    // picture's, so each record carries its predecessor's flag.
    rec->PrevPicHasMMCO5 = m_nPrevPicHasMMCO5;
    m_nPrevPicHasMMCO5 = img.last_has_mmco_5;
    if (img.last_has_mmco_5) {
        // For a frame with MMCO5, the stored value is toppoc less the smaller field count, taken
        // in unsigned arithmetic to avoid signed overflow. toppoc 6 and bottompoc 4 give 2; toppoc
        // 4 and bottompoc 6 give 0. A field picture stores 0.
        const int32_t own = std::min(img.toppoc, img.bottompoc);
        m_nTopFieldOrderCntAfterMMCO5 =
            img.field_pic_flag ? 0
                               : static_cast<int32_t>(static_cast<uint32_t>(img.toppoc) - static_cast<uint32_t>(own));
    }
    // Cleared on the working image, not the snapshot, so the next picture starts without the flag.
    m_img.last_has_mmco_5 = 0;
    rec->long_term_reference_flag = img.long_term_reference_flag;
    memcpy(rec->MMCOList, img.mmco, sizeof(rec->MMCOList));
    rec->adaptive_ref_pic_buffering_flag = img.adaptive_ref_pic_buffering_flag;
    rec->MaxFrameNum = m_nPictureMaxFrameNum;
    rec->slice_type = img.slice_type;

    const H264SPSRecord& sps = m_head.Sps;
    // The size from this SPS also becomes the parser's reported width and height.
    int32_t width = 0;
    int32_t height = 0;
    ComputeSize(sps, &width, &height);
    m_nWidth = width;
    m_nHeight = height;
    if (sps.frame_cropping_flag == 0) {
        rec->CropLeft = rec->CropTop = rec->CropRight = rec->CropBottom = 0;
    } else {
        // Crop units by chroma_format_idc: 4:2:0 scales both sides by 2, 4:2:2 only the width, and
        // monochrome and 4:4:4 by 1.
        static const int32_t kSubWidthC[4] = {1, 2, 2, 1};
        static const int32_t kSubHeightC[4] = {1, 2, 1, 1};
        const int32_t sw = kSubWidthC[sps.chroma_format_idc & 3];
        const int32_t sh = kSubHeightC[sps.chroma_format_idc & 3];
        const int32_t fieldFactor = 2 - static_cast<int32_t>(sps.frame_mbs_only_flag);
        rec->CropLeft = sw * static_cast<int32_t>(sps.frame_cropping_rect_left_offset);
        // Right and bottom are stored as edge positions, not offsets. A 1088-row 4:2:0 frame with
        // frame_mbs_only_flag 1 and bottom offset 4 gives CropBottom 1088 - 2*4 = 1080. Top and
        // bottom double again when frame_mbs_only_flag is 0.
        rec->CropRight = width - sw * static_cast<int32_t>(sps.frame_cropping_rect_right_offset);
        rec->CropTop = fieldFactor * sh * static_cast<int32_t>(sps.frame_cropping_rect_top_offset);
        rec->CropBottom = height - fieldFactor * sh * static_cast<int32_t>(sps.frame_cropping_rect_bottom_offset);
    }
    if (m_bMVC) {
        // The view block sits directly after the H264ParsedData in the same record, and is zeroed
        // before its fields are set.
        H264MVCViewData* views =
            reinterpret_cast<H264MVCViewData*>(reinterpret_cast<uint8_t*>(rec) + sizeof(H264ParsedData));
        memset(views, 0, sizeof(*views));
        views->NumViews = 2;
        views->Reserved = 0;
        H264MVCViewEntry& e = views->Views[0];
        e.ViewId = static_cast<uint16_t>(m_nPictureViewId);
        // Only the first entry is filled. For view 1 it is marked and given one reference in each
        // anchor and non-anchor list; for view 0 those stay zero.
        if (m_nPictureViewId == 1) {
            e.IsView1 = 1;
            e.NumAnchorRefsL0 = e.NumAnchorRefsL1 = e.NumNonAnchorRefsL0 = e.NumNonAnchorRefsL1 = 1;
        }
    }
}

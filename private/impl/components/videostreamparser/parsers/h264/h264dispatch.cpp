// The NAL-unit loop: dispatch by type, collection of the slices of a picture, picture boundaries
// and the assembly of the picture's bit stream and slice table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "h264/h264parsercore.h"
#include "h264/h264trace.h"

namespace {
// These are the nal_unit_type values the dispatch switch tells apart; any other type falls to its
// default case and is skipped.
enum NalType {
    NALU_TYPE_SLICE = 1,
    NALU_TYPE_DPA = 2,
    NALU_TYPE_DPB = 3,
    NALU_TYPE_DPC = 4,
    NALU_TYPE_IDR = 5,
    NALU_TYPE_SEI = 6,
    NALU_TYPE_SPS = 7,
    NALU_TYPE_PPS = 8,
    NALU_TYPE_AUD = 9,
    NALU_TYPE_FILL = 12,
    NALU_TYPE_PREFIX = 14,
    NALU_TYPE_SUB_SPS = 15,
    NALU_TYPE_SLICE_EXT = 20,
    NALU_TYPE_24 = 24,
};

// The stream size with its zero padding is the next multiple of 256 strictly above length: 300
// gives 512, 256 gives 512, and 0 gives 256.
uint32_t PaddedSize(uint32_t length) { return (length / 256 + 1) * 256; }
}  // namespace

// Runs read_new_slice until a run yields RUN_PICTURE or the data ends. RUN_NO_DATA comes back only
// when the data had already ended before the first run. The previous-slice state and the active
// SPS are reset at the start of each call.
int32_t H264ParserCore::ParseNalUnits() {
    InitPreviousSlice();
    m_pActiveSPS = nullptr;
    int32_t result = RUN_NO_DATA;
    while (!IsEndOfData()) {
        result = read_new_slice();
        if (result == RUN_PICTURE) {
            break;
        }
    }
    // AssemblePicture sets m_nPendingSlices to 0, so a picture already assembled inside the loop
    // is not assembled a second time.
    if (IsEndOfData() && m_nPendingSlices > 0 && !m_bParamsOnly) {
        // The data ended after a unit that was skipped: the slices taken so far are the picture;
        // kept pending they would merge with the next input's picture.
        AssemblePicture();
        result = RUN_PICTURE;
    }
    return result;
}

// Reads NAL units until one yields a result. A slice goes to TakeSlice. An access unit delimiter,
// type 24 or the end of the data closes a pending picture. Parameter sets, SEI, filler, prefix
// units and data partitions are consumed here, and the loop goes on. With m_bParamsOnly set, no
// picture is formed.
int32_t H264ParserCore::read_new_slice() {
    NALU* nalu = m_pNalu.get();
    for (;;) {
        // This is the read position before the unit, so TakeSlice can seek back and leave the unit
        // for the next run.
        const int32_t position = GetPosition();
        if (GetNextNalUnit(nalu) == 0) {
            if (m_nPendingSlices > 0 && !m_bParamsOnly) {
                AssemblePicture();
                return RUN_PICTURE;
            }
            return RUN_NO_PICTURE;
        }
        switch (nalu->nal_unit_type) {
            case NALU_TYPE_SLICE:
            case NALU_TYPE_IDR:
            case NALU_TYPE_SLICE_EXT:
                if (m_bParamsOnly) {
                    break;  // codec extra data carries parameter sets only
                }
                return TakeSlice(nalu, position);
            case NALU_TYPE_DPA:
                if (!m_bParamsOnly) {
                    ReadDataPartitions(nalu);
                }
                break;
            case NALU_TYPE_DPB:
                std::printf("found data partition B without matching DP A, discarding\n");
                break;
            case NALU_TYPE_DPC:
                std::printf("found data partition C without matching DP A, discarding\n");
                break;
            case NALU_TYPE_SEI:
                // A one-byte unit holds only its NAL header; the SEI payload passed on starts
                // after that byte.
                if (nalu->len < 2) {
                    break;
                }
                // Activates the parameter sets of the PPS id from the last parsed slice header
                // before the messages are read.
                ActivateParameterSets(m_img.pic_parameter_set_id, false);
                ReadSeiMessages(nalu->buf + 1, static_cast<int32_t>(nalu->len) - 1, &m_img, 0);
                break;
            case NALU_TYPE_SPS:
            case NALU_TYPE_SUB_SPS:
                ParseSPSNalUnit(nalu);
                break;
            case NALU_TYPE_PPS:
                ParsePPSNalUnit(nalu);
                break;
            case NALU_TYPE_AUD:
            case NALU_TYPE_24:
                if (m_nPendingSlices > 0 && !m_bParamsOnly) {
                    AssemblePicture();
                    return RUN_PICTURE;
                }
                break;
            case NALU_TYPE_FILL:
                std::printf("read_new_slice: Found NALU_TYPE_FILL, len %d\n", static_cast<int>(nalu->len));
                std::printf("Skipping these filling bits, proceeding w/ next NALU\n");
                break;
            case NALU_TYPE_PREFIX: {
                Bitstream* s = m_slicePartition->streams[0];
                // The prefix unit's header extension is read through partition stream 0, the
                // stream slices use.
                if (LoadPayload(s, nalu)) {
                    ReadMvcNalHeaderExtension(s);
                }
                break;
            }
            default:
                break;
        }
    }
}

// Takes one slice NAL unit into the pending picture, or ends that picture and seeks back so the
// same unit starts the next run. A slice whose header, parameter sets or MVC extension fails is
// skipped with RUN_NO_PICTURE, and the pending slices stay as they were. Otherwise the result
// tells whether the slice begins a new picture.
int32_t H264ParserCore::TakeSlice(NALU* nalu, int32_t position) {
    const int32_t type = nalu->nal_unit_type;
    const bool extension = type == NALU_TYPE_SLICE_EXT;
    // A change between base-view and non-base-view slices ends the picture; the NAL unit is read
    // again by the next run.
    const bool viewChange = extension ? (m_nLastNalType == NALU_TYPE_SLICE || m_nLastNalType == NALU_TYPE_IDR)
                                      : (m_nLastNalType == NALU_TYPE_SLICE_EXT);
    if (viewChange && m_nPendingSlices > 0) {
        // Clearing the last type lets the re-read unit pass this test. For example, type 1 then
        // type 20 with slices pending ends the picture here; the next run sees last type 0 and
        // takes the type 20 slice.
        m_nLastNalType = 0;
        SeekPosition(position, false);
        AssemblePicture();
        return RUN_PICTURE;
    }
    m_nLastNalType = type;
    Bitstream* s = m_slicePartition->streams[0];
    if (!LoadPayload(s, nalu)) {
        return RUN_NO_PICTURE;
    }
    if (extension) {
        if (!ReadMvcNalHeaderExtension(s)) {
            Error("slice with the scalable NAL unit header extension is not supported, skipped");
            return RUN_NO_PICTURE;
        }
        // non_idr_flag comes from the header extension just read.
        m_img.idr_flag = 1 - m_img.non_idr_flag;
    } else {
        m_img.idr_flag = (type == NALU_TYPE_IDR) ? 1 : 0;
    }
    m_img.nal_ref_idc = nalu->nal_ref_idc;
    if (!ReadSliceHeaderStart()) {
        return RUN_NO_PICTURE;
    }
    // A slice is taken only when the parameter sets it names are there.
    const H264PPSRecord& pps = m_ppsTable[m_img.pic_parameter_set_id];
    // The SPS id is bounds-checked before it indexes a table. Base-view slices need a valid SPS;
    // extension slices accept a valid SPS or a valid subset SPS.
    if (!pps.Valid || pps.seq_parameter_set_id >= H264_MAX_SPS ||
        !(m_spsTable[pps.seq_parameter_set_id].Valid ||
          (extension && m_subsetSpsTable[pps.seq_parameter_set_id].Valid))) {
        return RUN_NO_PICTURE;
    }
    ActivateParameterSets(m_img.pic_parameter_set_id, extension);
    if (m_pActiveSPS == nullptr || m_pActivePPS == nullptr) {
        return RUN_NO_PICTURE;
    }
    if (!RestOfSliceHeader()) {
        return RUN_NO_PICTURE;
    }
    SelectScalingLists(m_pActivePPS, m_pActiveSPS);
    const bool newPicture = IsNewPicture();
    if (newPicture && m_bPrevSliceInRun && m_nPendingSlices > 0) {
        // The first slice of the next access unit in the same data: end the pending picture here
        // and read this slice again in the next run.
        SeekPosition(position, false);
        AssemblePicture();
        return RUN_PICTURE;
    }
    // The picture order count is computed once, on a picture's first slice.
    if (newPicture) {
        ComputePictureOrderCount();
    }
    // ProcessSlice may assemble the picture itself when this was the last unit of the data; the
    // code returned below still tells slice or new picture.
    ProcessSlice(nalu);
    CopySliceToPrevious();
    m_bPrevSliceInRun = true;
    return newPicture ? RUN_NEW_PICTURE_AT_END : RUN_SLICE_AT_END;
}

// Reads a data partition A and consumes the B and C units that follow it. The slice header still
// goes through ReadSliceHeaderStart and RestOfSliceHeader, which updates m_img, and B and C are
// checked against A's slice_id. Nothing is stored for the picture, because ProcessSlice is never
// called here.
void H264ParserCore::ReadDataPartitions(NALU* nalu) {
    Bitstream* a = m_slicePartition->streams[0];
    if (!LoadPayload(a, nalu)) {
        return;
    }
    // Partition A units (type 2) are never IDR.
    m_img.idr_flag = 0;
    m_img.nal_ref_idc = nalu->nal_ref_idc;
    if (!ReadSliceHeaderStart()) {
        return;
    }
    ActivateParameterSets(m_img.pic_parameter_set_id, false);
    if (m_pActiveSPS == nullptr || m_pActivePPS == nullptr || !m_ppsTable[m_img.pic_parameter_set_id].Valid) {
        return;
    }
    if (!RestOfSliceHeader()) {
        return;
    }
    const uint32_t sliceId = ReadUe("NALU: DP_A slice_id", a);
    if (m_pActivePPS->entropy_coding_mode_flag) {
        ReportError("received data partition with CABAC, this is not allowed");
    }
    // Partitions B and C, when they follow, belong to this partition A. Data-partitioned slices
    // are not collected into the picture: the decoder has no use for them.
    for (int expected = NALU_TYPE_DPB; expected <= NALU_TYPE_DPC; ++expected) {
        const int32_t position = GetPosition();
        if (GetNextNalUnit(nalu) == 0) {
            return;
        }
        // A C right after A is accepted even though B is missing; any other unit is left unread
        // for the caller's loop. For A, C, slice: expected becomes C, the C is read into stream 2,
        // the loop ends and the slice is dispatched next.
        if (nalu->nal_unit_type != expected) {
            if (!(expected == NALU_TYPE_DPB && nalu->nal_unit_type == NALU_TYPE_DPC)) {
                SeekPosition(position, false);
                return;
            }
            expected = NALU_TYPE_DPC;
        }
        Bitstream* s = m_slicePartition->streams[expected == NALU_TYPE_DPB ? 1 : 2];
        // A unit whose payload cannot be loaded is passed over, and the next expected partition is
        // tried.
        if (!LoadPayload(s, nalu)) {
            continue;
        }
        const uint32_t id = ReadUe("NALU: DP slice_id", s);
        if (id != sliceId) {
            std::printf(expected == NALU_TYPE_DPB
                            ? "Waning: got a data partition B which does not match DP_A (DP loss!)\n"
                            : "Warning: got a data partition C which does not match DP_A(DP loss!)\n");
        }
        if (m_pActivePPS->redundant_pic_cnt_present_flag) {
            ReadUe("NALU: DP redundant_pic_cnt", s);
        }
    }
}

// Hands the slice to StoreSlice. When it was the last unit of the data, the picture is assembled
// at once; the pending count is then 0, so ParseNalUnits does not assemble it again.
void H264ParserCore::ProcessSlice(NALU* nalu) {
    if (nalu->escapes_removed) {
        // The picture keeps the slice as it stood in the stream, emulation prevention included.
        memcpy(nalu->buf, m_pNaluCopy->buf, m_pNaluCopy->len);
        nalu->len = m_pNaluCopy->len;
        nalu->escapes_removed = 0;
    }
    StoreSlice(nalu);
    if (IsEndOfData() && m_nPendingSlices > 0) {
        AssemblePicture();
    }
}

// Appends one slice to the pending picture. Its NAL unit goes into a slot, its header values into
// m_sliceValues, and the picture-wide headers into m_head and m_pictureImg. Returns false without
// counting the slice when the padded picture would exceed H264_BITSTREAM_BYTES or memory runs out.
bool H264ParserCore::StoreSlice(NALU* nalu) {
    // The first slice gets a 3-byte start code and the rest get 4 bytes, matching what
    // AssemblePicture writes.
    const uint32_t startCode = (m_nPendingSlices == 0) ? 3 : 4;
    const uint64_t bytes = static_cast<uint64_t>(m_nPendingBytes) + startCode + nalu->len;
    // The sum is taken in 64 bits and capped at UINT32_MAX - 256, so PaddedSize cannot wrap to a
    // small value. For example, 1000 pending bytes plus a 4-byte code and a 500-byte slice give
    // 1504, padded to 1536, which is then checked against the limit.
    if (PaddedSize(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX - 256))) > H264_BITSTREAM_BYTES) {
        Error("picture larger than %u bytes, slice dropped", H264_BITSTREAM_BYTES);
        return false;
    }
    if (m_nPendingSlices == m_pSliceNalus.size()) {
        // Slots for pictures of more slices than the record's table holds are added on demand.
        NaluPtr added(AllocNALU(0));
        if (!added) {
            ReportError("Could not allocate memory: %s", "AllocNALU: n");
            m_bOutOfMemory = true;
            return false;
        }
        m_pSliceNalus.push_back(std::move(added));
    }
    // Slots outlive AssemblePicture, which resets only the count, so this slot may come from an
    // earlier picture.
    NALU* slot = m_pSliceNalus[m_nPendingSlices].get();
    if (!EnsureNaluBuffer(slot, nalu->len)) {
        ReportError("Could not allocate memory: %s", "AllocNALU: n->buf");
        m_bOutOfMemory = true;
        return false;
    }
    memcpy(slot->buf, nalu->buf, nalu->len);
    slot->len = nalu->len;
    slot->forbidden_bit = nalu->forbidden_bit;
    slot->nal_ref_idc = nalu->nal_ref_idc;
    slot->nal_unit_type = nalu->nal_unit_type;

    // Only the slices of the record's table keep their header values.
    if (m_nPendingSlices < H264_MAX_SLICES) {
        H264SliceValues& v = m_sliceValues[m_nPendingSlices];
        v.first_mb_in_slice = m_img.first_mb_in_slice;
        v.slice_alpha_c0_offset = m_img.slice_alpha_c0_offset;
        v.slice_beta_offset = m_img.slice_beta_offset;
        v.disable_deblocking_filter_idc = m_img.disable_deblocking_filter_idc;
        v.slice_type = m_img.slice_type;
        v.luma_log2_weight_denom = m_img.luma_log2_weight_denom;
        v.chroma_log2_weight_denom = m_img.chroma_log2_weight_denom;
        memcpy(v.luma_weight_flag, m_img.luma_weight_flag, sizeof(v.luma_weight_flag));
        memcpy(v.chroma_weight_flag, m_img.chroma_weight_flag, sizeof(v.chroma_weight_flag));
        memcpy(v.LumaWeights, m_img.LumaWeights, sizeof(v.LumaWeights));
        memcpy(v.ChromaWeights, m_img.ChromaWeights, sizeof(v.ChromaWeights));
        v.SliceQPY = m_img.qp;
    }
    ++m_nPendingSlices;
    m_nPendingBytes = static_cast<uint32_t>(bytes);

    // The PPS is written for every slice, so the picture keeps the PPS of its last slice.
    m_head.Pps = *m_pActivePPS;
    m_head.Pps.slice_group_id = 0;
    // The SPS is copied only when the active SPS pointer or m_nSpsStores differs from the values
    // recorded at the last copy.
    if (m_pSpsCopySource != m_pActiveSPS || m_nSpsCopyStores != m_nSpsStores) {
        m_head.Sps = *m_pActiveSPS;
        m_pSpsCopySource = m_pActiveSPS;
        m_nSpsCopyStores = m_nSpsStores;
    }
    // m_pScalingLists holds the six 4x4 lists first, then the two 8x8 lists at indices 6 and 7.
    for (int i = 0; i < 6; ++i) {
        memcpy(m_head.ScalingList4x4[i], m_pScalingLists[i], sizeof(m_head.ScalingList4x4[i]));
    }
    for (int i = 0; i < 2; ++i) {
        memcpy(m_head.ScalingList8x8[i], m_pScalingLists[6 + i], sizeof(m_head.ScalingList8x8[i]));
    }
    // This is a snapshot. TakeSlice parses the next picture's first slice header into m_img before
    // it finds the boundary, so the pending picture's values must come from here.
    m_pictureImg = m_img;
    m_nPictureMaxFrameNum = m_nMaxFrameNum;
    // Each table keeps a set at the index of its id.
    const uint32_t spsId = m_pActiveSPS->seq_parameter_set_id;
    // Row 0 is used when the active SPS is the SPS table's entry for its id, and row 1 otherwise.
    m_nPictureLossless = m_losslessFlags[m_pActiveSPS == &m_spsTable[spsId] ? 0 : 1][spsId];
    m_nPictureViewId = m_img.view_id;
    return true;
}

// Writes the pending slices into the record's bit stream, each behind its start code, fills the
// slice table and zero-pads the stream. Without a record, the slices are only dropped. In both
// cases the picture is counted and the pending state is cleared.
void H264ParserCore::AssemblePicture() {
    if (m_pRecord != nullptr) {
        uint8_t* out = m_pBitstreamWrite;
        uint32_t length = 0;
        // Slices beyond H264_MAX_SLICES go into the stream but get no table entry.
        const uint32_t entries = std::min(m_nPendingSlices, H264_MAX_SLICES);
        for (uint32_t k = 0; k < m_nPendingSlices; ++k) {
            const NALU* n = m_pSliceNalus[k].get();
            static const uint8_t kStartCode[4] = {0, 0, 0, 1};
            const uint32_t startCode = (k == 0) ? 3 : 4;
            memcpy(out + length, kStartCode + (4 - startCode), startCode);
            memcpy(out + length + startCode, n->buf, n->len);
            const uint32_t offset = length;
            length += startCode + n->len;
            if (k >= entries) continue;  // the last entry of the table spans it (below)
            H264ParsedSlice& e = m_pRecord->Slices[k];
            // m_nClearedSlices is the largest entry count zeroed so far; entries below it already
            // hold zeros in every field not written here.
            if (k >= m_nClearedSlices) {
                memset(&e, 0, sizeof(e));  // else only the reserved words are left, and they are 0
            }
            e.Offset = static_cast<int32_t>(offset);
            e.Size = static_cast<int32_t>(startCode + n->len);
            const H264SliceValues& v = m_sliceValues[k];
            e.first_mb_in_slice = v.first_mb_in_slice;
            e.slice_alpha_c0_offset = v.slice_alpha_c0_offset;
            e.slice_beta_offset = v.slice_beta_offset;
            e.disable_deblocking_filter_idc = v.disable_deblocking_filter_idc;
            e.slice_type = v.slice_type;
            e.luma_log2_weight_denom = v.luma_log2_weight_denom;
            e.chroma_log2_weight_denom = v.chroma_log2_weight_denom;
            e.luma_weight_flag_l0 = v.luma_weight_flag[0];
            e.luma_weight_flag_l1 = v.luma_weight_flag[1];
            e.chroma_weight_flag_l0 = v.chroma_weight_flag[0];
            e.chroma_weight_flag_l1 = v.chroma_weight_flag[1];
            memcpy(e.LumaWeights, v.LumaWeights, sizeof(e.LumaWeights));
            memcpy(e.ChromaWeights, v.ChromaWeights, sizeof(e.ChromaWeights));
            e.SliceQPY = v.SliceQPY;
            e.qpprime_y_zero_transform_bypass_flag = m_nPictureLossless;
        }
        // Worked example: slices of 10 and 20 bytes give entries (0, 13) and (13, 24) and length
        // 37. That pads to 256, and the last entry's size becomes 256 - 13 = 243.
        const uint32_t padded = PaddedSize(length);
        memset(out + length, 0, padded - length);
        // The last entry runs to the end of the padding: past a full table it holds every
        // remaining slice, each behind its start code.
        if (entries > 0) {
            H264ParsedSlice& last = m_pRecord->Slices[entries - 1];
            last.Size = static_cast<int32_t>(padded) - last.Offset;
        }
        m_nBitstreamSize = padded;
        m_nSliceCount = entries;
        m_nClearedSlices = std::max(m_nClearedSlices, entries);
        m_bPictureReady = true;
    }
    // The picture is counted even when no record was given.
    ++m_nPictureCount;
    m_nPendingSlices = 0;
    m_nPendingBytes = 0;
}

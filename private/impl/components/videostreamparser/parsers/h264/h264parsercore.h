// The H.264 (and H.264 multiview) parser working on raw bytes: NAL units, parameter sets, slice
// headers, picture order counts, SEI messages and the assembly of parsed-picture records. The
// engine VXRh264Parser wraps it with the data objects of the framework.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vxr/result.h"
#include "h264/h264mp4toannexb.h"
#include "h264/h264nalu.h"
#include "h264/h264records.h"

// Header values of the slice being read, the picture-order-count state and the SEI values the
// record carries ("image parameters").
struct H264ImageParameters {
    int32_t first_mb_in_slice;
    int32_t slice_type;
    int32_t pic_parameter_set_id;
    int32_t colour_plane_id;
    int32_t frame_num;
    int32_t field_pic_flag;
    int32_t bottom_field_flag;
    int32_t structure;  // 0 frame, 1 top field, 2 bottom field
    int32_t idr_flag;
    int32_t idr_pic_id;
    int32_t nal_ref_idc;
    int32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    int32_t redundant_pic_cnt;
    int32_t direct_spatial_mv_pred_flag;
    int32_t num_ref_idx_active[2];
    int32_t luma_log2_weight_denom;
    int32_t chroma_log2_weight_denom;
    int32_t luma_weight_flag[2];
    int32_t chroma_weight_flag[2];
    int32_t LumaWeights[48][2][2];
    int32_t ChromaWeights[48][2][2][2];
    int32_t cabac_init_idc;
    int32_t qp;
    int32_t slice_qp_delta;
    int32_t sp_for_switch_flag;
    int32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset;
    int32_t slice_beta_offset;
    int32_t slice_group_change_cycle;
    int32_t long_term_reference_flag;
    int32_t adaptive_ref_pic_buffering_flag;
    int32_t mmco[H264_MAX_MMCO][5];
    int32_t last_has_mmco_5;  // the current picture carries operation 5
    // MVC extension of the NAL unit header.
    int32_t non_idr_flag;
    int32_t priority_id;
    int32_t view_id;
    int32_t temporal_id;
    int32_t anchor_pic_flag;
    int32_t inter_view_flag;
    int32_t reserved_one_bit;
    // Picture order count.
    int32_t toppoc;
    int32_t bottompoc;
    int32_t framepoc;
    int32_t PicOrderCntMsb;
    int32_t prevPicOrderCntMsb;
    int32_t prevPicOrderCntLsb;
    int32_t FrameNumOffset;
    int32_t prevFrameNumOffset;
    int32_t PreviousFrameNum;
    int32_t AbsFrameNum;
    int32_t ExpectedPicOrderCnt;
    int32_t PicOrderCntCycleCnt;
    int32_t FrameNumInPicOrderCntCycle;
    int32_t ExpectedDeltaPerPicOrderCntCycle;
    // Picture timing SEI.
    int32_t pic_struct_present_flag;
    int32_t pic_struct;
};

struct H264PreviousSlice {
    int32_t pic_parameter_set_id;
    int32_t frame_num;
    int32_t field_pic_flag;
    int32_t bottom_field_flag;
    int32_t nal_ref_idc;
    int32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    int32_t idr_flag;
    int32_t idr_pic_id;
};

// The header values a stored slice keeps for its entry in the record.
struct H264SliceValues {
    int32_t first_mb_in_slice;
    int32_t slice_alpha_c0_offset;
    int32_t slice_beta_offset;
    int32_t disable_deblocking_filter_idc;
    int32_t slice_type;
    int32_t luma_log2_weight_denom;
    int32_t chroma_log2_weight_denom;
    int32_t luma_weight_flag[2];
    int32_t chroma_weight_flag[2];
    int32_t LumaWeights[48][2][2];
    int32_t ChromaWeights[48][2][2][2];
    int32_t SliceQPY;
};

// The parameter sets and scaling lists of a picture at the offsets the record has them: with both
// 16-byte aligned, the copy into the record runs between equally aligned addresses. A large copy
// whose destination lies a few bytes past its source within a page (a matter of where the two were
// allocated) is many times slower on some processors.
struct alignas(16) H264RecordHead {
    int32_t Lead[11];  // the record's picture fields, not kept here
    H264SPSRecord Sps;
    H264PPSRecord Pps;
    int32_t ScalingList4x4[6][16];
    int32_t ScalingList8x8[2][64];
};
static_assert(offsetof(H264RecordHead, Sps) == offsetof(H264ParsedData, Sps), "record head layout");
static_assert(offsetof(H264RecordHead, Pps) == offsetof(H264ParsedData, Pps), "record head layout");
static_assert(offsetof(H264RecordHead, ScalingList4x4) == offsetof(H264ParsedData, ScalingList4x4),
              "record head layout");
static_assert(offsetof(H264RecordHead, ScalingList8x8) == offsetof(H264ParsedData, ScalingList8x8),
              "record head layout");
// Bytes from the Sps to the end of the scaling lists, in the record and in H264RecordHead alike.
constexpr size_t kRecordHeadCopyBytes = offsetof(H264ParsedData, Bitstream) - offsetof(H264ParsedData, Sps);
static_assert(sizeof(H264RecordHead) == offsetof(H264ParsedData, Bitstream), "record head layout");

class H264ParserCore {
public:
    // Result values of one parse run.
    enum RunResult : int32_t {
        RUN_NO_DATA = 0,
        RUN_PICTURE = 1,
        RUN_NEW_PICTURE_AT_END = 2,
        RUN_SLICE_AT_END = 3,
        RUN_NO_PICTURE = 4,
    };

    explicit H264ParserCore(bool mvc);
    ~H264ParserCore();
    H264ParserCore(const H264ParserCore&) = delete;
    H264ParserCore& operator=(const H264ParserCore&) = delete;

    // False when the working buffers could not be allocated.
    bool IsReady() const { return m_bReady; }
    bool IsMVC() const { return m_bMVC; }
    uint32_t RecordSize() const { return m_bMVC ? H264_MVC_RECORD_BYTES : H264_RECORD_BYTES; }

    // Byte-level parsing. With data (hasInput true) a new input starts; without, the run goes on
    // in the data left by the previous call. `record` must hold RecordSize() bytes; it is filled
    // when a picture completes. VXR_OK (picture, data used up), VXR_REPEAT (picture, more data
    // left), VXR_EOF (no picture), VXR_OUT_OF_MEMORY (a unit could not be kept: its picture and
    // the rest of the data are dropped). refill: record is the one the previous call was given and
    // nobody wrote into it since; the reserved words of the slice entries cleared then are not
    // cleared again.
    VXR_RESULT ParseInto(bool hasInput, const uint8_t* data, uint32_t size, uint8_t* record, bool refill = false);
    // Forgets the data a run without input would go on in (the caller lets go of it).
    void ForgetData() {
        m_pData = nullptr;
        m_nDataSize = 0;
        m_nPosition = 0;
    }
    // Codec extra data (configuration record or Annex B parameter sets).
    VXR_RESULT ProcessExtraDataBytes(const uint8_t* data, uint32_t size);

    int32_t GetWidth() const { return m_nWidth; }
    int32_t GetHeight() const { return m_nHeight; }
    int32_t GetDPBSize();

    // Diagnostics for tests: errors reported so far and the text of the last one.
    uint32_t ErrorCount() const { return m_nErrorCount; }
    const std::string& LastError() const { return m_lastError; }

    // Table access for tests.
    const H264SPSRecord& Sps(uint32_t id) const { return m_spsTable[id]; }
    const H264SPSRecord& SubsetSps(uint32_t id) const { return m_subsetSpsTable[id]; }
    const H264PPSRecord& Pps(uint32_t id) const { return m_ppsTable[id]; }
    const std::vector<uint8_t>& SliceGroupMap(uint32_t ppsId) const { return m_sliceGroupMaps[ppsId]; }
    const H264ImageParameters& Image() const { return m_img; }
    const H264SPSRecord* ActiveSPS() const { return m_pActiveSPS; }

protected:
    // Reading layer.
    int32_t FindAnnexBNalUnit(NALU* nalu);
    int32_t GetNextNalUnit(NALU* nalu);
    int32_t GetPosition() const { return static_cast<int32_t>(m_nPosition); }
    bool SeekPosition(int32_t value, bool relative);
    bool IsEndOfData() const { return m_nPosition >= m_nDataSize; }

    // Checked reads: each stores the element's value and answers whether it lies within its
    // bounds; otherwise it reports "<label> <value> out of range" once, and the caller drops the
    // structure. ue(v) elements have the lower bound 0 unless one is given.
    bool ReadUeIn(const char* label, uint32_t max, Bitstream* s, uint32_t* value);
    bool ReadUeIn(const char* label, uint32_t max, Bitstream* s, int32_t* value);
    bool ReadSeIn(const char* label, int32_t min, int32_t max, Bitstream* s, int32_t* value);

    // Parameter sets.
    void ParseSPSNalUnit(NALU* nalu);
    void ParsePPSNalUnit(NALU* nalu);
    bool InterpretSPS(NALU* nalu, PartitionSet p, H264SPSRecord* sps);
    bool InterpretPPS(PartitionSet p, H264PPSRecord* pps, std::vector<uint8_t>* map);
    bool ReadSpsMvcExtension(Bitstream* s, H264SPSRecord* sps);
    bool ReadVuiParameters(PartitionSet p, H264SPSRecord* sps);
    bool ReadHrdParameters(PartitionSet p, H264HrdParameters* hrd);
    bool ReadScalingList(int32_t* list, int32_t size, uint32_t* useDefault, Bitstream* s);
    void ActivateParameterSets(int32_t ppsId, bool nonBaseView);
    void ActivateSPS(H264SPSRecord* sps);
    void ActivatePPS(H264PPSRecord* pps);
    void SelectScalingLists(const H264PPSRecord* pps, const H264SPSRecord* sps);

    // Slice header and picture order count.
    bool ReadSliceHeaderStart();
    bool RestOfSliceHeader();
    void ReadRefPicListModification();
    bool ReadPredWeightTable();
    bool ReadDecRefPicMarking(Bitstream* s);
    // False when the NAL unit carries the scalable extension, which this parser does not read.
    bool ReadMvcNalHeaderExtension(Bitstream* s);
    void ComputePictureOrderCount();
    bool IsNewPicture() const;
    void InitPreviousSlice();
    void CopySliceToPrevious();

    // SEI.
    void ReadSeiMessages(const uint8_t* msg, int32_t size, H264ImageParameters* img, int depth);
    void ReadSeiPayload(int32_t type, const uint8_t* payload, int32_t size, H264ImageParameters* img, int depth);
    void ReadBufferingPeriod(const uint8_t* payload, int32_t size);
    void ReadPictureTiming(const uint8_t* payload, int32_t size, H264ImageParameters* img);
    void ReadDecRefPicMarkingRepetition(const uint8_t* payload, int32_t size);
    void ReadSparePicture(const uint8_t* payload, int32_t size);

    // Dispatch and assembly.
    int32_t ParseNalUnits();
    int32_t read_new_slice();
    int32_t TakeSlice(NALU* nalu, int32_t position);
    void ReadDataPartitions(NALU* nalu);
    void ProcessSlice(NALU* nalu);
    bool StoreSlice(NALU* nalu);
    void AssemblePicture();
    void FillRecord(H264ParsedData* record);
    void ComputeSize(const H264SPSRecord& sps, int32_t* width, int32_t* height) const;

    // Error reports, all through Report: counted, kept as the last error and traced. Error traces
    // a problem of the stream under the parser's scope; ReportError a failure of the reading layer
    // (a unit that cannot be read, memory) as a failed check, echoed on stderr.
    enum class ReportKind { Stream, Reading };
    void Report(ReportKind kind, const char* fmt, va_list args);
    void Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void ReportError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    bool m_bReady;
    // A unit of the current call was dropped for want of memory: the call answers VXR_OUT_OF_MEMORY.
    bool m_bOutOfMemory = false;
    bool m_bMVC;
    H264Mp4ToAnnexB m_converter;

    const uint8_t* m_pData;
    uint32_t m_nDataSize;
    uint32_t m_nPosition;

    NaluPtr m_pNalu;
    NaluPtr m_pNaluCopy;
    PartitionPtr m_psPartition;     // parameter sets and SEI
    PartitionPtr m_slicePartition;  // slices (0), data partitions B (1) and C (2)
    PartitionPtr m_seiPartition;    // SEI payloads

    std::vector<H264SPSRecord> m_spsTable;
    std::vector<H264SPSRecord> m_subsetSpsTable;
    std::vector<H264PPSRecord> m_ppsTable;
    std::vector<std::vector<uint8_t>> m_sliceGroupMaps;
    SpsPtr m_pScratchSPS;
    PpsPtr m_pScratchPPS;
    std::vector<uint8_t> m_scratchMap;
    H264SPSRecord* m_pActiveSPS;
    H264PPSRecord* m_pActivePPS;
    int32_t m_nMaxFrameNum;
    const int32_t* m_pScalingLists[12];
    int32_t m_nLosslessFlag;
    // The lossless flag of each stored sequence parameter set: [0] ordinary, [1] subset sets.
    std::vector<int32_t> m_losslessFlags[2];

    H264ImageParameters m_img;
    H264PreviousSlice m_prevSlice;
    bool m_bPrevSliceInRun;  // a slice was stored earlier in this run
    int32_t m_nPrevPicHasMMCO5;
    // TopFieldOrderCnt of the last picture with operation 5 as that operation leaves it: its own
    // order count taken off, 0 for a field (prevPicOrderCntLsb of the picture after it).
    int32_t m_nTopFieldOrderCntAfterMMCO5;

    // The picture being collected.
    std::vector<NaluPtr> m_pSliceNalus;
    std::vector<H264SliceValues> m_sliceValues;
    uint32_t m_nPendingSlices;
    uint32_t m_nPendingBytes;  // bytes the pending slices take in the bit stream, start codes included
    int32_t m_nLastNalType;
    uint8_t* m_pBitstreamWrite;
    H264ParsedData* m_pRecord;  // record being filled by the current call
    uint32_t m_nClearedSlices;  // slice entries of that record cleared whole (their reserved words are 0)
    uint32_t m_nSliceCount;
    uint32_t m_nBitstreamSize;
    uint32_t m_nPictureCount;
    bool m_bPictureReady;
    bool m_bParamsOnly;                     // parsing codec extra data: slices are not collected
    const H264SPSRecord* m_pLastStoredSPS;  // the sequence parameter set read last
    // Values of the last stored slice: the picture's parameter sets and scaling lists (in
    // m_head) and header.
    H264RecordHead m_head;
    // The set m_head.Sps was taken from and the count of stored sequence parameter sets then:
    // the large copy is made again only when either changed.
    const H264SPSRecord* m_pSpsCopySource;
    uint32_t m_nSpsCopyStores;
    uint32_t m_nSpsStores;  // sequence parameter sets written into the tables
    H264ImageParameters m_pictureImg;
    int32_t m_nPictureMaxFrameNum;
    int32_t m_nPictureLossless;  // the lossless flag of the picture's sequence parameter set
    int32_t m_nPictureViewId;

    int32_t m_nWidth;
    int32_t m_nHeight;

    uint32_t m_nErrorCount;
    std::string m_lastError;
};

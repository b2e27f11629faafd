// MPEG-1/MPEG-2 video header parsing on raw bytes: the working part of the MPEG-2 parser
// engine. It reads the sequence, GOP and picture headers with their extensions from one input
// buffer at a time (holding at most one coded picture), keeps the header values across
// inputs, and builds the MPEG2ParsedData record of the picture.
//
// A picture is complete when its headers are followed by slice data; the record's bitstream
// runs from the first slice start code to the end of the input. A picture header at the very
// end of an input waits for its slices in the next input. Truncated headers are ignored, and
// picture data larger than the record's room is refused, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bitparser.h"
#include "mpeg2/mpeg2parseddata.h"
#include "vxr/result.h"

class MPEG2StreamParser {
public:
    MPEG2StreamParser();
    ~MPEG2StreamParser();
    MPEG2StreamParser(const MPEG2StreamParser&) = delete;
    MPEG2StreamParser& operator=(const MPEG2StreamParser&) = delete;

    // Parses one input buffer (null only with size 0).
    //  VXR_OK: a picture is complete; Record() holds it until the next call or PopRecord().
    //  VXR_FAIL: no complete picture in this input (the headers it carried are kept).
    //  VXR_OUT_OF_RANGE: the picture data exceed the record's room; the picture is dropped.
    //  VXR_OUT_OF_MEMORY: the record could not be allocated.
    //  VXR_INVALID_ARG: null data with a non-zero size.
    VXR_RESULT ParseInput(const uint8_t* pData, size_t size);

    // The record of the last complete picture, or null.
    const MPEG2ParsedData* Record() const { return m_bHasRecord ? m_pRecord.get() : nullptr; }
    // Copies the record into pDest (sizeof(MPEG2ParsedData) writable bytes); the unused tail
    // of Bitstream is not written.
    void CopyRecordTo(void* pDest) const;
    void PopRecord() { m_bHasRecord = false; }

    // The picture size of the last sequence header (with its extension), 0 before any.
    int32_t GetWidth() const { return m_state.width; }
    int32_t GetHeight() const { return m_state.height; }
    // A picture header was read at the end of the last input and waits for its slices.
    bool IsPicturePending() const { return m_bPicturePending; }
    // Pictures recorded so far.
    int32_t GetPictureCount() const { return m_pictureCount; }

private:
    struct State {
        // sequence
        int32_t width;
        int32_t height;
        uint32_t progressive_sequence;
        uint32_t chroma_format;
        bool mpeg2;
        // picture
        uint32_t picture_coding_type;
        uint32_t forward_f_code;
        uint32_t backward_f_code;
        uint32_t f_code[4];  // [0][0], [0][1], [1][0], [1][1]
        uint32_t intra_dc_precision;
        uint32_t picture_structure;
        uint32_t top_field_first;
        uint32_t frame_pred_frame_dct;
        uint32_t concealment_motion_vectors;
        uint32_t q_scale_type;
        uint32_t intra_vlc_format;
        uint32_t alternate_scan;
        uint32_t repeat_first_field;
        uint32_t chroma_420_type;
        uint32_t progressive_frame;
        // quantiser matrices (bitstream order) and their load flags
        uint8_t quant[4][64];
        uint8_t load[4];
    };

    bool FindPictureStart();
    bool ReadExtensionsAndUserData();
    bool ReadSequenceHeader();
    bool ReadExtension();
    bool ReadPictureHeader();
    bool Truncated(const wchar_t* what);
    VXR_RESULT TakePicture(uint32_t size);

    BitParser m_reader;
    State m_state;
    std::unique_ptr<MPEG2ParsedData> m_pRecord;
    bool m_bHasRecord;
    bool m_bPicturePending;
    int32_t m_pictureCount;
};

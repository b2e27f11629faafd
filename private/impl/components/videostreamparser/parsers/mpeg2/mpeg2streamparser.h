// MPEG-1/MPEG-2 video header parsing on raw bytes: the working part of the MPEG-2 parser
// engine. It reads the sequence, GOP and picture headers with their extensions from one input
// buffer at a time, keeps the header values across inputs, and queues one MPEG2ParsedData
// record per coded picture of the input, in order: a demuxer hands over the two fields of a
// field pair (or several pictures) in one input.
//
// A picture is complete when its headers are followed by slice data. Each record carries the
// header values as they stand when its picture is parsed, and its bitstream runs from the
// picture's first slice start code to the start code that ends its slice data; the bitstream
// of the last picture of an input runs to the end of the input. Headers between two pictures
// serve the pictures after them. A picture header at the very end of an input waits for its
// slices in the next input. Truncated headers are ignored, and a picture larger than the
// record's room is dropped, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bitparser.h"
#include "common/recordqueue.h"
#include "mpeg2/mpeg2parseddata.h"
#include "vxr/result.h"

class MPEG2StreamParser {
public:
    MPEG2StreamParser();
    ~MPEG2StreamParser();
    MPEG2StreamParser(const MPEG2StreamParser&) = delete;
    MPEG2StreamParser& operator=(const MPEG2StreamParser&) = delete;

    // Parses one input buffer (null only with size 0): drops the records still queued, then
    // queues one record per complete picture.
    //  VXR_OK: at least one record is queued.
    //  VXR_FAIL: no complete picture in this input (the headers it carried are kept).
    //  VXR_OUT_OF_RANGE: nothing queued; a picture exceeded the record's room and was dropped.
    //  VXR_OUT_OF_MEMORY: nothing queued; a record could not be allocated.
    //  VXR_INVALID_ARG: null data with a non-zero size.
    VXR_RESULT ParseInput(const uint8_t* pData, size_t size);

    size_t RecordCount() const { return m_queue.Count(); }
    // The oldest queued record, valid until the next call; null when none is queued.
    const MPEG2ParsedData* FrontRecord() { return m_queue.Front(); }
    // Copies the oldest record into pDest (sizeof(MPEG2ParsedData) writable bytes; the unused
    // tail of Bitstream is not written) unless pDest is null, and drops it.
    void PopRecordTo(void* pDest) { m_queue.PopTo(pDest); }
    // Drops the queued records and a picture header waiting for its slices (the stream goes on
    // elsewhere); the header values stay.
    void DropPending() {
        m_queue.Clear();
        m_bPicturePending = false;
    }

    // The picture size of the last sequence header (with its extension), 0 before any.
    int32_t GetWidth() const { return m_state.width; }
    int32_t GetHeight() const { return m_state.height; }
    // A picture header was read at the end of the last input and waits for its slices.
    bool IsPicturePending() const { return m_bPicturePending; }
    // Records queued so far, since construction.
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
    void ApplyMpeg1Values();
    uint32_t SkipSliceData();
    // Queues the picture of the values s with the input's bytes [from, to) as its bitstream.
    VXR_RESULT QueuePicture(const State& s, uint32_t from, uint32_t to);

    BitParser m_reader;
    State m_state;
    RecordQueue<MPEG2ParsedData> m_queue;
    bool m_bPicturePending;
    int32_t m_pictureCount;
};

// VC-1 advanced-profile stream splitting on raw bytes: the working part of the VC-1 parser
// engine. It walks the bitstream data units of one input (sequence header, entry point, frame,
// field, slice, end of sequence), collects each picture's coded bytes as they stood in the
// stream, reads the headers the decoder needs (with emulation prevention removed first) and
// queues one VXRVC1ParsedData record per picture or field.
//
// Frames delivered without start codes (as containers carry them) get the kept extra data in
// front of the first one and a frame start code in front of every one (VC1StartCodePrefixer).
// A picture larger than the record's room is refused with an Error trace, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/bitparser.h"
#include "common/recordqueue.h"
#include "vc1/vc1parseddata.h"
#include "vxr/result.h"

class VC1StartCodePrefixer {
public:
    // Keeps a copy of the extra data (replacing any earlier one); null or empty changes nothing.
    void Keep(const uint8_t* pData, size_t size);
    // The bytes to parse: the input unchanged when it is shorter than 4 bytes or starts with a
    // start code (the kept copy is then dropped), else the kept copy (used once), 00 00 01 0D
    // and the input, in a buffer the prefixer owns until the next call.
    void Apply(const uint8_t* pData, size_t size, const uint8_t** ppOut, size_t* pOutSize);
    bool HasKeptData() const { return !m_kept.empty(); }

private:
    std::vector<uint8_t> m_kept;
    std::vector<uint8_t> m_output;
};

class VC1StreamParser {
public:
    VC1StreamParser();
    ~VC1StreamParser();
    VC1StreamParser(const VC1StreamParser&) = delete;
    VC1StreamParser& operator=(const VC1StreamParser&) = delete;

    void SetExtraData(const uint8_t* pData, size_t size) { m_prefixer.Keep(pData, size); }

    // Prefixes and walks one input; the records of the previous input still queued are dropped.
    //  VXR_OK: the walk ended at the end of the input (RecordCount() may be 0).
    //  VXR_OUT_OF_RANGE: a picture exceeded the record's room (traced); it was not queued.
    //  VXR_OUT_OF_MEMORY: a record could not be allocated.
    //  VXR_INVALID_ARG: null data with a non-zero size.
    VXR_RESULT ParseInput(const uint8_t* pData, size_t size);

    size_t RecordCount() const { return m_queue.Count(); }
    // The oldest record, valid until the next call.
    const VXRVC1ParsedData* FrontRecord() { return m_queue.Front(); }
    // Copies the oldest record into pDest (sizeof(VXRVC1ParsedData) writable bytes; the tail of
    // Bitstream beyond BitstreamSize is not written) and drops it.
    void PopRecordTo(void* pDest);

    // The largest coded size seen since construction.
    int32_t GetWidth() const { return static_cast<int32_t>(m_maxWidth); }
    int32_t GetHeight() const { return static_cast<int32_t>(m_maxHeight); }
    const VC1SequenceBlock& Sequence() const { return m_sequence; }
    uint32_t FillLimit() const { return m_fillLimit; }

private:
    enum State : uint8_t {
        STATE_NONE = 0,
        STATE_SEQUENCE = 1,
        STATE_ENTRY_POINT = 2,
        STATE_FRAME = 3,
        STATE_SECOND_FIELD = 4,
        STATE_SLICES = 5,
    };

    VXR_RESULT Walk();
    uint8_t FindStartCode();
    // Copies the section up to the next start code into the picture data; false when it did not fit.
    bool CopySection();
    void ReadHeaderSection();
    void ParseSequenceHeader();
    void ParseEntryPoint();
    void ParsePictureHeader();
    VXR_RESULT EmitPicture();
    bool PicturePending() const { return m_state >= STATE_FRAME; }
    bool Append(uint8_t byte);

    VC1StartCodePrefixer m_prefixer;
    BitParser m_input;
    State m_state;
    uint8_t m_suffix;
    bool m_found;
    uint8_t m_sectionCode;
    bool m_overflow;

    VC1SequenceBlock m_sequence;
    VC1PictureBlock m_picture;
    uint32_t m_maxWidth;
    uint32_t m_maxHeight;
    int32_t m_pictureCount;

    std::vector<uint8_t> m_header;  // the current header section, emulation prevention removed
    std::vector<uint8_t> m_data;    // the picture being collected
    uint32_t m_fillLimit;
    uint32_t m_fill;

    RecordQueue<VXRVC1ParsedData> m_queue;
};

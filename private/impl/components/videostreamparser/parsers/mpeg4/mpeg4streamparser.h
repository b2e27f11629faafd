// MPEG-4 part 2 visual header parsing on raw bytes: the working part of the MPEG-4 parser
// engine. It reads the configuration headers (visual object sequence, VOL, GOV, user data)
// from the kept extra data and from each input, and builds one MPEG4ParsedData record per
// coded VOP of the input; an input packing several VOPs gives several records, oldest first.
//
// Header values and the time state persist across inputs; the records of an input replace
// those of the previous one. A VOP larger than the record's room is refused, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/bitparser.h"
#include "common/recordqueue.h"
#include "mpeg4/mpeg4parseddata.h"
#include "vxr/result.h"

class MPEG4StreamParser {
public:
    MPEG4StreamParser();
    ~MPEG4StreamParser();
    MPEG4StreamParser(const MPEG4StreamParser&) = delete;
    MPEG4StreamParser& operator=(const MPEG4StreamParser&) = delete;

    // Keeps a copy of the codec extra data (replacing the previous one); read again at the
    // start of every input. Null data with size 0 keeps an empty copy.
    VXR_RESULT SetExtraData(const uint8_t* pData, size_t size);

    // Parses one input buffer: drops the records still queued, then queues one record per
    // coded VOP.
    //  VXR_OK: the pass succeeded (RecordCount() may still be 0).
    //  VXR_FAIL: a VOL or VOP header was refused (records queued before stay until the next call).
    //  VXR_OUT_OF_RANGE: a VOP exceeds the record's room.
    //  VXR_OUT_OF_MEMORY: a record could not be allocated.
    //  VXR_INVALID_ARG: null data with a non-zero size.
    VXR_RESULT ParseInput(const uint8_t* pData, size_t size);

    size_t RecordCount() const { return m_queue.Count(); }
    // The oldest record, valid until the next call.
    const MPEG4ParsedData* FrontRecord() { return m_queue.Front(); }
    // Copies the oldest record into pDest (sizeof(MPEG4ParsedData) writable bytes; the unused
    // tail of Bitstream is not written) and drops it.
    void PopRecordTo(void* pDest);

    int32_t GetWidth() const { return m_vol.video_object_layer_width; }
    int32_t GetHeight() const { return m_vol.video_object_layer_height; }
    const MPEG4VolHeader& Vol() const { return m_vol; }
    const MPEG4VopHeader& Vop() const { return m_vop; }

    // Header readers, called after their start code (exposed for the tests). 0 accepts the
    // header, -1 refuses it. After an accepted VOP header the reader stands on its start code.
    int ParseVolHeader();
    int ParseVopHeader();
    BitParser& Reader() { return m_reader; }

private:
    enum ScanResult { SCAN_END, SCAN_VOP, SCAN_FAILED };

    ScanResult ScanHeaders();
    void SkipUserData();
    void ParseGovHeader();
    void ParseProfileAndLevel();
    uint32_t CheckMarkerBit(const wchar_t* place);
    // A marker bit passed over without a check, and the bits of an element nothing keeps.
    void SkipMarkerBit() { m_reader.GetBits(1); }
    void SkipElement(uint32_t bits, const char* /*name*/) { m_reader.GetBits(bits); }
    void ReadQuantMatrix(uint8_t* pMatrix, uint8_t* pChroma);
    VXR_RESULT TakeVopData(bool* pMore);
    void UpdateTimes();

    BitParser m_reader;
    MPEG4VolHeader m_vol;
    MPEG4VopHeader m_vop;
    int32_t m_profile;
    int32_t m_level;

    // Time state, in time-base units (kept wide so that hostile streams cannot overflow it).
    int64_t m_timeBase;
    int64_t m_prevTimeBase;
    bool m_prevNonBCoded;
    int64_t m_olderRefTime;
    int64_t m_newerRefTime;
    int64_t m_framePeriod;
    int32_t m_trb[2];
    int32_t m_trd[2];

    int32_t m_pictureCount;
    RecordQueue<MPEG4ParsedData> m_queue;
    std::vector<uint8_t> m_extraData;
    bool m_hasExtraData;
};

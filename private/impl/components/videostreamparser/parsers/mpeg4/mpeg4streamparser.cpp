/*
 * Parses MPEG-4 part 2 headers from raw bytes and queues one record per coded VOP. ParseInput
 * first rescans the kept extra data so that its headers are in force, then walks the input with
 * ScanHeaders. ScanHeaders dispatches on each start code to the VOL, user-data, GOV, profile or
 * VOP reader until a VOP header is accepted. TakeVopData then measures that VOP's bytes, snapshots
 * the current headers and time state into a queued record, and tells the loop whether another VOP
 * follows. The single reader m_reader is re-pointed at each buffer in turn, so the extra data must
 * be finished before the input starts.
 */
#include "mpeg4/mpeg4streamparser.h"

#include <cstring>
#include <new>

#include "vxr/check.h"

#define MPEG4_SCOPE L"MPEG4Parser"

MPEG4StreamParser::MPEG4StreamParser()
    : m_profile(0),
      m_level(0),
      m_timeBase(0),
      m_prevTimeBase(0),
      m_prevNonBCoded(false),
      m_olderRefTime(-1),
      m_newerRefTime(-1),
      m_framePeriod(-1),
      m_pictureCount(0),
      m_hasExtraData(false) {
    // Zeroed headers make GetWidth and GetHeight return 0 until a VOL header is parsed.
    std::memset(&m_vol, 0, sizeof(m_vol));
    std::memset(&m_vop, 0, sizeof(m_vop));
    std::memset(m_trb, 0, sizeof(m_trb));
    std::memset(m_trd, 0, sizeof(m_trd));
}

MPEG4StreamParser::~MPEG4StreamParser() {}

VXR_RESULT MPEG4StreamParser::SetExtraData(const uint8_t* pData, size_t size) {
    // Null data is allowed only with size 0, which stores an empty copy and still sets the flag
    // below.
    VXR_CHECK_RETURN_MSG(pData != nullptr || size == 0, MPEG4_SCOPE, VXR_INVALID_ARG,
                         L"SetExtraData() - null data with %I64d bytes", static_cast<long long>(size));
    // The cap keeps the cast to uint32_t in ParseInput from dropping bytes.
    VXR_CHECK_RETURN_MSG(size <= 0x7FFFFFFFu, MPEG4_SCOPE, VXR_OUT_OF_RANGE, L"SetExtraData() - extra data too large");
    m_extraData.assign(pData, pData + size);
    m_hasExtraData = true;
    return VXR_OK;
}

VXR_RESULT MPEG4StreamParser::ParseInput(const uint8_t* pData, size_t size) {
    // The queue is cleared before the argument checks, so even a refused call drops the previous
    // input's records.
    m_queue.Clear();
    VXR_CHECK_RETURN_MSG(pData != nullptr || size == 0, MPEG4_SCOPE, VXR_INVALID_ARG,
                         L"ParseInput() - null data with %I64d bytes", static_cast<long long>(size));
    // Positions are kept in 31 bits; no VOP of that size fits a record anyway.
    VXR_CHECK_RETURN_MSG(size <= 0x7FFFFFFFu, MPEG4_SCOPE, VXR_OUT_OF_RANGE,
                         L"ParseInput() - input of %I64d bytes refused", static_cast<long long>(size));

    if (m_hasExtraData) {
        // The configuration headers govern every input unless the input brings its own.
        m_reader.Init(m_extraData.empty() ? nullptr : m_extraData.data(), static_cast<uint32_t>(m_extraData.size()));
        // If the extra data holds a VOP start code, the scan stops there and that VOP's bytes are
        // not taken.
        if (ScanHeaders() == SCAN_FAILED) {
            return VXR_FAIL;
        }
    }

    // Header values read from the extra data stay in m_vol and m_profile while the input is
    // scanned.
    m_reader.Init(pData, static_cast<uint32_t>(size));
    for (;;) {
        // Each pass consumes one VOP header. The loop ends at the end of the input, on a refused
        // header, on an error, or when no VOP follows.
        const ScanResult scan = ScanHeaders();
        if (scan == SCAN_FAILED) {
            return VXR_FAIL;
        }
        if (scan == SCAN_END) {
            return VXR_OK;
        }
        bool more = false;
        const VXR_RESULT result = TakeVopData(&more);
        if (result != VXR_OK) {
            return result;
        }
        if (!more) {
            return VXR_OK;
        }
    }
}

MPEG4StreamParser::ScanResult MPEG4StreamParser::ScanHeaders() {
    while (!m_reader.IsEOF()) {
        const uint32_t code = m_reader.FindStartCode(false);
        // The sixteen video_object_layer_start_code values.
        if (code >= 0x00000120 && code <= 0x0000012F) {
            if (ParseVolHeader() != 0) {
                return SCAN_FAILED;
            }
        } else if (code == 0x000001B2) {
            SkipUserData();
        } else if (code == 0x000001B3) {
            ParseGovHeader();
        } else if (code == 0x000001B0) {
            ParseProfileAndLevel();
        } else if (code == 0x000001B6) {
            // The scan stops at the first VOP so that every header before it is in force when its
            // record is built.
            return ParseVopHeader() == 0 ? SCAN_VOP : SCAN_FAILED;
        }
    }
    return SCAN_END;
}

void MPEG4StreamParser::SkipUserData() {
    int n = 0;
    // The next 23 bits being all zero means a start-code prefix has been reached. After 255 bytes
    // the loop stops, and the outer scan's FindStartCode searches on from there.
    while (n < 255 && !m_reader.IsEOF() && m_reader.PeekBits(23) != 0) {
        SkipElement(8, "user_data");
        n++;
    }
}

void MPEG4StreamParser::ParseGovHeader() {
    // Another start code follows at once, so there is no GOV body to skip.
    if (m_reader.PeekBits(23) == 0) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE, L"Warn:GOP header invalid");
        return;
    }
    SkipElement(5, "time_code_hours");
    SkipElement(6, "time_code_minutes");
    SkipMarkerBit();
    SkipElement(6, "time_code_seconds");
    SkipElement(1, "closed_gov");
    SkipElement(1, "broken_link");
}

void MPEG4StreamParser::ParseProfileAndLevel() {
    m_profile = static_cast<int32_t>(m_reader.GetBits(4));
    m_level = static_cast<int32_t>(m_reader.GetBits(4));
    if (m_profile == 0 && m_level == 8) {
        m_level = 0;  // simple profile, level 0
    }
}

namespace {

// A VOP start code lies ahead of the reader (which stays where it is).
bool VopFollows(BitParser probe) {
    // The probe is a copy, so the caller's position is unchanged. A code of 0 marks the end of the
    // data.
    for (uint32_t code = probe.FindStartCode(false); code != 0; code = probe.FindStartCode(false)) {
        if (code == 0x000001B6) return true;
    }
    return false;
}

}  // namespace

VXR_RESULT MPEG4StreamParser::TakeVopData(bool* pMore) {
    *pMore = false;
    // The reader stands on the VOP's start code.
    const uint32_t start = m_reader.GetPosition(false);
    // Moving past the start code keeps FindStartCode below from finding this same VOP again.
    m_reader.Seek(4, true);
    // No record is built and the picture count stays the same.
    if (m_vop.vop_coded == 0) {
        *pMore = true;  // nothing to decode; the VOPs after it in the input still are
        return VXR_OK;
    }
    // The VOP's bytes end at the next VOP, or at the headers before one (a stream whose groups
    // repeat their configuration headers); with no VOP after it they run to the input's end.
    uint32_t end = m_reader.GetSize();
    const uint32_t code = m_reader.FindStartCode(false);
    if (code != 0) {
        m_reader.Seek(-4, true);  // stand on that start code
        // Example: a VOP at byte 0, a VOL header at 1000 and the next VOP at 1200 give end 1000,
        // so the next ScanHeaders parses that VOL before the second VOP. If no VOP follows,
        // everything after this one, trailing headers included, goes into this record.
        if (code == 0x000001B6 || VopFollows(m_reader)) {
            end = m_reader.GetPosition(false);
            *pMore = true;
        }
    }
    const uint32_t count = end - start;
    // Example: a VOP of 0x200001 bytes is refused, while one of exactly 0x200000 fits.
    if (count > MPEG4_MAX_BITSTREAM_SIZE) {
        VXR_TRACE(VXR_TRACE_ERROR, MPEG4_SCOPE,
                  L"ParseInput() - VOP of %u bytes exceeds the record's room of %u bytes; refused", count,
                  MPEG4_MAX_BITSTREAM_SIZE);
        *pMore = false;
        return VXR_OUT_OF_RANGE;
    }

    MPEG4ParsedData* record = m_queue.Head();
    VXR_CHECK_RETURN_MSG(record != nullptr, MPEG4_SCOPE, VXR_OUT_OF_MEMORY,
                         L"ParseInput() - Failed to allocate the picture record");
    // Values are copied as they stand now, so a later VOL in the same input does not change this
    // record. PictureCount counts only coded VOPs taken before this one.
    record->PictureCount = m_pictureCount;
    record->VolHeader = m_vol;
    record->VopHeader = m_vop;
    record->ProfileIndication = m_profile;
    record->LevelIndication = m_level;
    record->Trb[0] = m_trb[0];
    record->Trb[1] = m_trb[1];
    record->Trd[0] = m_trd[0];
    record->Trd[1] = m_trd[1];
    uint8_t* bitstream = m_queue.Push(count);
    VXR_CHECK_RETURN_MSG(bitstream != nullptr, MPEG4_SCOPE, VXR_OUT_OF_MEMORY,
                         L"ParseInput() - Failed to allocate the picture record");
    // The bytes in [start, end), beginning with this VOP's 00 00 01 B6.
    m_reader.CopyRange(bitstream, start, end);
    m_pictureCount++;
    return VXR_OK;
}

void MPEG4StreamParser::PopRecordTo(void* pDest) { m_queue.PopTo(pDest); }

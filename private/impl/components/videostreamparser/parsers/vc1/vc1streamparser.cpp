/*
 * Splits one input at a time into per-picture records. ParseInput prefixes container frames,
 * resets the walk state and runs Walk, which dispatches on each start-code suffix. Header sections
 * are stripped of emulation prevention and parsed into m_sequence, while frame, field and slice
 * sections are copied verbatim into m_data. EmitPicture queues the collected picture when the next
 * frame, field, header or end of sequence arrives, or when the input ends. Sequence state, the
 * largest sizes, the fill limit and the picture count persist across inputs; the walk state and
 * the queue do not.
 */
#include "vc1/vc1streamparser.h"

#include <cstring>
#include <new>

#include "vc1/vc1headers.h"
#include "vxr/check.h"

#define VC1_SCOPE L"VC1Parser"

namespace {

// Header sections are read from at most this many bytes; no sequence header or entry point
// needs more, even with 31 leaky buckets.
const size_t kMaxHeaderSize = 512;
// The picture-header fields the engine reads lie in the first bytes of a frame.
const size_t kPictureHeaderBytes = 64;

}  // namespace

void VC1StartCodePrefixer::Keep(const uint8_t* pData, size_t size) {
    if (pData != nullptr && size != 0) {
        m_kept.assign(pData, pData + size);
    }
}

void VC1StartCodePrefixer::Apply(const uint8_t* pData, size_t size, const uint8_t** ppOut, size_t* pOutSize) {
    *ppOut = pData;
    *pOutSize = size;
    // Inputs under 4 bytes pass through untouched and leave the kept copy for a later input.
    if (size < 4) {
        return;
    }
    if (pData[0] == 0 && pData[1] == 0 && pData[2] == 1) {
        m_kept.clear();  // the stream carries its own headers
        return;
    }
    // A frame without start codes always gets 00 00 01 0D in front, so the walk sees a frame
    // section; the kept extra data goes before it only once.
    static const uint8_t kFrameStartCode[4] = {0, 0, 1, 0x0D};
    m_output.clear();
    m_output.reserve(m_kept.size() + size + 4);
    m_output.insert(m_output.end(), m_kept.begin(), m_kept.end());
    m_output.insert(m_output.end(), kFrameStartCode, kFrameStartCode + 4);
    m_output.insert(m_output.end(), pData, pData + size);
    m_kept.clear();  // used once
    *ppOut = m_output.data();
    *pOutSize = m_output.size();
}

VC1StreamParser::VC1StreamParser()
    : m_state(STATE_NONE),
      m_suffix(0),
      m_found(false),
      m_sectionCode(0x0D),
      m_overflow(false),
      m_maxWidth(0),
      m_maxHeight(0),
      m_pictureCount(0),
      m_data(VC1_MAX_BITSTREAM_SIZE),
      m_fillLimit(VC1_MAX_BITSTREAM_SIZE),
      m_fill(0) {
    std::memset(&m_sequence, 0, sizeof(m_sequence));
    std::memset(&m_picture, 0, sizeof(m_picture));
    m_header.reserve(kMaxHeaderSize);
}

VC1StreamParser::~VC1StreamParser() {}

VXR_RESULT VC1StreamParser::ParseInput(const uint8_t* pData, size_t size) {
    VXR_CHECK_RETURN_MSG(pData != nullptr || size == 0, VC1_SCOPE, VXR_INVALID_ARG,
                         L"ParseInput() - null data with %I64d bytes", static_cast<long long>(size));
    const uint8_t* pBytes = nullptr;
    size_t count = 0;
    m_prefixer.Apply(pData, size, &pBytes, &count);
    // m_input.Init takes a 32-bit size, so longer inputs are refused rather than cut.
    VXR_CHECK_RETURN_MSG(count <= 0xFFFFFFFFu, VC1_SCOPE, VXR_OUT_OF_RANGE,
                         L"ParseInput() - input of %I64d bytes refused", static_cast<long long>(count));

    // A picture never spans inputs: the walk restarts in STATE_NONE, so bytes before this input's
    // first frame start code are never queued, and records not yet handed out are cleared.
    m_state = STATE_NONE;
    m_suffix = 0;
    m_found = false;
    m_sectionCode = 0x0D;
    m_picture.SecondField = 0;
    m_overflow = false;
    m_queue.Clear();
    m_input.Init(pBytes, static_cast<uint32_t>(count));
    return Walk();
}

VXR_RESULT VC1StreamParser::Walk() {
    for (;;) {
        // m_found means CopySection or ReadHeaderSection already read the next suffix while
        // finding their section's end; searching again would skip that section.
        if (!m_found) {
            m_suffix = FindStartCode();
        }
        m_found = false;
        VXR_RESULT result = VXR_OK;
        switch (m_suffix) {
            case 0x0A:  // end of sequence
                result = EmitPicture();
                m_state = STATE_NONE;
                break;
            case 0x0B:  // slice
                // A slice keeps its own start code in m_data, while the frame or field start code
                // goes into bytes 0 to 3 only at emit time.
                if (PicturePending()) {
                    m_state = STATE_SLICES;
                }
                // The four start-code bytes must fit below the limit. For example, with a limit of
                // 1000 and 996 bytes collected, the slice is refused as overflow.
                if (m_fill + 4 >= m_fillLimit) {
                    m_overflow = true;
                } else {
                    Append(0);
                    Append(0);
                    Append(1);
                    Append(0x0B);
                    CopySection();
                }
                break;
            case 0x0C:  // field
                // A field after a frame or its slices queues what came before and toggles
                // SecondField, so the next record selects the other PictureType entry. No picture
                // header is read for a field; its record carries the frame's picture block.
                if (m_state == STATE_FRAME || m_state == STATE_SLICES) {
                    result = EmitPicture();
                    m_picture.SecondField ^= 1;
                    m_state = STATE_SECOND_FIELD;
                }
                // Bytes 0 to 3 stay reserved for the start code that EmitPicture writes.
                m_fill = 4;
                m_overflow = false;
                CopySection();
                m_sectionCode = 0x0C;
                break;
            case 0x0D:  // frame
                result = EmitPicture();
                m_picture.SecondField = 0;
                m_state = STATE_FRAME;
                m_fill = 4;
                m_overflow = false;
                CopySection();
                // The picture header is read from the bytes just copied, so CopySection must run
                // first.
                ParsePictureHeader();
                m_sectionCode = 0x0D;
                break;
            case 0x0E:  // entry point
                result = EmitPicture();
                ReadHeaderSection();
                // The state is STATE_NONE at the start of each input and after an end of sequence;
                // an entry point found there is read past but not parsed.
                if (m_state != STATE_NONE) {
                    ParseEntryPoint();
                    m_state = STATE_ENTRY_POINT;
                }
                break;
            case 0x0F:  // sequence header
                result = EmitPicture();
                ReadHeaderSection();
                ParseSequenceHeader();
                m_state = STATE_SEQUENCE;
                break;
            case 0xFF:  // the end of the input
                return EmitPicture();
            default:  // user data and reserved codes: the next search skips the section
                break;
        }
        // Records queued before the overflow stay queued; the oversize picture is dropped and the
        // walk stops.
        if (m_overflow) {
            VXR_TRACE(VXR_TRACE_ERROR, VC1_SCOPE,
                      L"ParseInput() - picture exceeds the record's room of %u bytes; refused", m_fillLimit);
            m_state = STATE_NONE;
            return VXR_OUT_OF_RANGE;
        }
        if (result != VXR_OK) {
            return result;
        }
    }
}

uint8_t VC1StreamParser::FindStartCode() {
    int zeros = 0;
    for (;;) {
        if (m_input.GetSize() == 0 || m_input.IsEOF()) {
            return 0xFF;
        }
        const uint8_t b = m_input.ReadByte();
        // Zeros are counted only up to two, so a longer zero run before 01 still forms a start
        // code: 00 00 00 01 0D gives 0x0D.
        if (b == 0) {
            if (zeros < 2) zeros++;
        } else if (b == 1 && zeros == 2) {
            // A prefix at the very end without its suffix reads as the end of the input, and Walk
            // treats a 0xFF suffix from the stream the same way.
            if (m_input.IsEOF()) {
                return 0xFF;
            }
            return m_input.ReadByte();
        } else {
            zeros = 0;
        }
    }
}

bool VC1StreamParser::Append(uint8_t byte) {
    // The byte is dropped, and the overflow flag, which Walk checks after each section, refuses
    // the picture.
    if (m_fill >= m_fillLimit) {
        m_overflow = true;
        return false;
    }
    m_data[m_fill++] = byte;
    return true;
}

bool VC1StreamParser::CopySection() {
    int held = 0;  // zeros held back: they may begin a start code
    while (m_input.GetSize() != 0 && !m_input.IsEOF()) {
        const uint8_t b = m_input.ReadByte();
        if (held == 2 && b == 1) {
            // A start code: its suffix ends the section.
            if (m_input.IsEOF()) {
                m_suffix = 0xFF;
            } else {
                m_suffix = m_input.ReadByte();
            }
            m_found = true;
            return !m_overflow;
        }
        if (b == 0) {
            // A third zero releases one held zero as data and keeps two held, so 00 00 00 01 puts
            // one zero into the section and ends it at the start code.
            if (held < 2) {
                held++;
            } else {
                Append(0);
            }
            continue;
        }
        // A non-zero byte releases the held zeros ahead of itself; emulation prevention bytes are
        // copied as they stood.
        for (; held > 0; held--) {
            Append(0);
        }
        Append(b);
    }
    return !m_overflow;  // zeros still held at the end are dropped
}

void VC1StreamParser::ReadHeaderSection() {
    // The raw section up to the next start code, then without emulation prevention.
    std::vector<uint8_t> raw;
    raw.reserve(kMaxHeaderSize);
    int held = 0;
    while (m_input.GetSize() != 0 && !m_input.IsEOF()) {
        const uint8_t b = m_input.ReadByte();
        if (held == 2 && b == 1) {
            m_suffix = m_input.IsEOF() ? 0xFF : m_input.ReadByte();
            m_found = true;
            break;
        }
        if (b == 0) {
            if (held < 2) {
                held++;
            } else if (raw.size() < kMaxHeaderSize) {
                raw.push_back(0);  // a third zero: the first of the held ones is data
            }
            continue;
        }
        for (; held > 0; held--) {
            if (raw.size() < kMaxHeaderSize) raw.push_back(0);
        }
        if (raw.size() < kMaxHeaderSize) raw.push_back(b);
    }
    // The buffer is first sized to its full room so VC1RemoveEmulationPrevention can write into
    // it, then cut to the length that call returns.
    m_header.resize(kMaxHeaderSize);
    m_header.resize(VC1RemoveEmulationPrevention(raw.data(), raw.size(), m_header.data(), kMaxHeaderSize));
}

void VC1StreamParser::ParseSequenceHeader() {
    BitParser r;
    r.Init(m_header.data(), static_cast<uint32_t>(m_header.size()));
    const uint8_t profile = VC1ReadProfile(r);
    // PROFILE is byte 0 of both sequence layouts, so writing it through adv also sets sm.PROFILE.
    m_sequence.adv.PROFILE = profile;
    if (profile == 2) {
        VC1ReadAdvancedSequenceHeader(r, m_sequence.adv, &m_maxWidth, &m_maxHeight);
        return;
    }
    VC1SequenceSimpleMain& s = m_sequence.sm;
    VC1ReadSimpleMainFields(r, s);
    s.WMV_RESERVED6 = static_cast<uint8_t>(r.GetBits(1));
    // Then little-endian 32-bit words: height, width, five more (the last giving the picture
    // fill limit) and one unused.
    uint32_t words[8];
    for (uint32_t& w : words) {
        w = r.GetBits(8) | (r.GetBits(8) << 8) | (r.GetBits(8) << 16) | (r.GetBits(8) << 24);
    }
    m_maxHeight = words[0];
    m_maxWidth = words[1];
    // The record fields keep only the low 16 bits; GetWidth and GetHeight report the full words.
    s.WMV_HEIGHT = static_cast<uint16_t>(words[0]);
    s.WMV_WIDTH = static_cast<uint16_t>(words[1]);
    // The fill limit never exceeds the record's room.
    const uint32_t limit = (words[6] & 0xFFFFFF) + 8;
    m_fillLimit = limit < VC1_MAX_BITSTREAM_SIZE ? limit : VC1_MAX_BITSTREAM_SIZE;
}

void VC1StreamParser::ParseEntryPoint() {
    BitParser r;
    r.Init(m_header.data(), static_cast<uint32_t>(m_header.size()));
    VC1ReadEntryPoint(r, m_sequence.adv, &m_maxWidth, &m_maxHeight);
}

void VC1StreamParser::ParsePictureHeader() {
    // The frame's bytes after its four reserved start-code bytes, without emulation prevention.
    uint8_t header[kPictureHeaderBytes];
    // For example, m_fill 4 gives no header bytes and m_fill 30 gives 26; at most 64 are read.
    const size_t available = m_fill > 4 ? m_fill - 4 : 0;
    const size_t n = VC1RemoveEmulationPrevention(m_data.data() + 4,
                                                  available < kPictureHeaderBytes ? available : kPictureHeaderBytes,
                                                  header, kPictureHeaderBytes);
    BitParser r;
    r.Init(header, static_cast<uint32_t>(n));
    if (n == 0) {
        // An empty frame: its fields read as zeros.
        static const uint8_t kZero[4] = {0, 0, 0, 0};
        r.Init(kZero, sizeof(kZero));
    }
    VC1ReadAdvancedPictureHeader(r, m_sequence.adv, m_picture);
}

VXR_RESULT VC1StreamParser::EmitPicture() {
    if (!PicturePending()) {
        return VXR_OK;
    }
    if (m_overflow) {
        return VXR_OK;  // reported by the walk
    }
    m_data[0] = 0;
    m_data[1] = 0;
    m_data[2] = 1;
    m_data[3] = m_sectionCode;
    // coded is at least the four start-code bytes, and padded rounds it up to 128: 300 gives 384.
    // m_fill never passes the fill limit, which is capped at 1048576, itself a multiple of 128, so
    // padded fits in Bitstream.
    const uint32_t coded = m_fill < 4 ? 4 : m_fill;
    const uint32_t padded = (coded + 127u) & ~127u;

    // The header fields are written into the Head() record before Push(padded) gives the place for
    // its coded bytes.
    VXRVC1ParsedData* record = m_queue.Head();
    VXR_CHECK_RETURN_MSG(record != nullptr, VC1_SCOPE, VXR_OUT_OF_MEMORY,
                         L"ParseInput() - Failed to allocate the picture record");
    record->SliceCount = 1;
    // The count is never reset between inputs.
    record->PictureCount = m_pictureCount;
    record->SequenceBlock = m_sequence;
    record->PictureBlock = m_picture;
    uint8_t* bitstream = m_queue.Push(padded);  // zeros beyond the coded bytes
    VXR_CHECK_RETURN_MSG(bitstream != nullptr, VC1_SCOPE, VXR_OUT_OF_MEMORY,
                         L"ParseInput() - Failed to allocate the picture record");
    std::memcpy(bitstream, m_data.data(), coded);
    m_pictureCount++;
    return VXR_OK;
}

void VC1StreamParser::PopRecordTo(void* pDest) { m_queue.PopTo(pDest); }

/*
 * Turns WMV3 codec extra data into a sequence header and each input frame into one
 * VXRVC1ParsedData record. SetSize and ParseSequenceHeader run first and fill m_sequence and the
 * size fields. ParseFrame then reads each frame's picture layer into m_picture and copies both
 * blocks, with the frame's bytes, into one record that is allocated once and refilled for every
 * frame. Record, CopyRecordTo and PopRecord expose that record until the next ParseFrame. A
 * sequence header whose profile reads 2 makes every later frame go through the advanced picture
 * header instead of the simple/main picture layer.
 */
#include "wmv/wmvstreamparser.h"

#include <cstring>
#include <new>

#include "vc1/vc1headers.h"
#include "vc1/vc1tables.h"
#include "vxr/check.h"

#define WMV_SCOPE L"WMVParser"

WMVStreamParser::WMVStreamParser()
    : m_width(0), m_height(0), m_widthMB(0), m_heightMB(0), m_pictureCount(0), m_bHasRecord(false) {
    std::memset(&m_sequence, 0, sizeof(m_sequence));
    std::memset(&m_picture, 0, sizeof(m_picture));
}

WMVStreamParser::~WMVStreamParser() {}

void WMVStreamParser::SetSize(int32_t width, int32_t height) {
    m_width = width;
    m_height = height;
    // Rounds up to whole 16-pixel macroblocks: 1920x1080 gives 120x68, since (1080 + 15) / 16 =
    // 68.
    m_widthMB = (width + 15) / 16;
    m_heightMB = (height + 15) / 16;
}

void WMVStreamParser::ParseSequenceHeader(const uint8_t* pData, size_t size) {
    BitParser& r = m_reader;
    // The reader takes a 32-bit length, so a larger size is clamped. The reader is initialised
    // even for empty data.
    r.Init(pData, static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size));
    if (size == 0 || pData == nullptr) {
        return;
    }
    const uint8_t profile = VC1ReadProfile(r);
    m_sequence.adv.PROFILE = profile;
    if (profile == 2) {
        // The Init size is passed in as the starting value, and whatever the advanced header
        // leaves in width and height replaces m_width and m_height.
        uint32_t width = static_cast<uint32_t>(m_width > 0 ? m_width : 0);
        uint32_t height = static_cast<uint32_t>(m_height > 0 ? m_height : 0);
        VC1ReadAdvancedSequenceHeader(r, m_sequence.adv, &width, &height);
        m_width = static_cast<int32_t>(width);
        m_height = static_cast<int32_t>(height);
        return;
    }
    VC1SequenceSimpleMain& s = m_sequence.sm;
    VC1ReadSimpleMainFields(r, s);
    if (s.WMV_RES_SM) {
        // Sprite-style tail: the picture size in pixels.
        m_width = static_cast<int32_t>(r.GetBits(11));
        m_height = static_cast<int32_t>(r.GetBits(11));
        r.GetBits(5);
        r.GetBits(1);
        r.GetBits(1);
        r.GetBits(3);
    } else {
        s.WMV_RESERVED6 = static_cast<uint8_t>(r.GetBits(1));
    }
    // In the WMV_RES_SM branch, WMV_RESERVED6 is whatever VC1ReadSimpleMainFields left in it.
    if (s.WMV_RESERVED6 == 0) {
        r.GetBits(16);
    }
    // The macroblock counts come from SetSize, not from a size read at the sprite-style tail.
    s.WMV_WIDTH = static_cast<uint16_t>(m_widthMB);
    s.WMV_HEIGHT = static_cast<uint16_t>(m_heightMB);
}

void WMVStreamParser::ReadPictureLayerSimpleMain(uint32_t size) {
    BitParser& r = m_reader;
    VC1SequenceSimpleMain& s = m_sequence.sm;
    VC1PictureBlock& p = m_picture;
    // A frame of 8 bytes or fewer is taken as skipped, and no bits are read. The reader may still
    // point at the previous frame.
    if (size <= 8) {
        p.PictureType[0] = VC1_PT_SKIPPED;
        return;
    }
    if (s.WMV_FINTERPFLAG == 1) {
        r.GetBits(1);  // INTERPFRM
    }
    r.GetBits(2);  // FRMCNT
    if (s.WMV_RANGE_RED == 1) {
        const uint8_t scale = r.GetBits(1) ? 16 : 8;  // RANGEREDFRM
        p.RangeRedScale[0] = scale;
        p.RangeRedScale[1] = scale;
    } else {
        p.RangeRedScale[0] = 8;
        p.RangeRedScale[1] = 8;
    }
    if (r.GetBits(1)) {
        p.PictureType[0] = VC1_PT_P;
    } else if (s.WMV_MAXBFRAMES == 0) {
        p.PictureType[0] = VC1_PT_I;
    } else {
        p.PictureType[0] = r.GetBits(1) ? VC1_PT_I : VC1_PT_B;
    }
    if (p.PictureType[0] == VC1_PT_B) {
        const int32_t code = DecodeVLC(r, BFractionCodes);
        p.BFRACTION = static_cast<uint8_t>(code < 0 ? 0 : code);
        const VC1BFraction& fraction = BFractionTable[p.BFRACTION];
        // A zero denominator with numerator 1 is traced and ends the read with the type still B.
        // Any other numerator turns the picture into BI.
        if (fraction.denominator == 0) {
            if (fraction.numerator == 1) {
                VXR_TRACE(VXR_TRACE_ERROR, WMV_SCOPE, L"UnpackPictureLayerSimpleMain(): Invalid BFRACTION\n");
                return;
            }
            p.PictureType[0] = VC1_PT_BI;
        }
    }
    if (p.PictureType[0] == VC1_PT_I || p.PictureType[0] == VC1_PT_BI) {
        p.BF = static_cast<uint8_t>(r.GetBits(7));
    }
    p.PQINDEX = static_cast<uint8_t>(r.GetBits(5));
    // With WMV_QUANTIZER 1, PQINDEX is used as the quantiser directly. Otherwise it is translated,
    // 0 is refused, and a HALFQP bit exists only for indices up to 8.
    if (s.WMV_QUANTIZER != 1) {
        if (p.PQINDEX == 0) {
            VXR_TRACE(VXR_TRACE_ERROR, WMV_SCOPE, L"PQINDEX is reserved or forbidden: %d\n", p.PQINDEX);
            return;
        }
        p.PQUANT = TranslateQuantizer(p.PQINDEX, s.WMV_QUANTIZER);
        p.HALFQP = p.PQINDEX <= 8 ? static_cast<uint8_t>(r.GetBits(1)) : 0;
    } else {
        r.GetBits(1);  // PQUANTIZER
        p.PQUANT = p.PQINDEX;
    }
    p.MVRANGE = s.WMV_EXTENDED_MV == 1 ? static_cast<uint8_t>(DecodeVLC(r, MVRangeCodes)) : 0;
    if (p.PictureType[0] == VC1_PT_I || p.PictureType[0] == VC1_PT_P) {
        s.WMV_RESPIC = s.WMV_MULTIRES == 1 ? static_cast<uint8_t>(r.GetBits(2)) : 0;
    }
}

VXR_RESULT WMVStreamParser::ParseFrame(const uint8_t* pData, size_t size) {
    // Cleared first, so every early return leaves Record() null.
    m_bHasRecord = false;
    VXR_CHECK_RETURN_MSG(pData != nullptr || size == 0, WMV_SCOPE, VXR_INVALID_ARG,
                         L"ParseFrame() - null data with %I64d bytes", static_cast<long long>(size));
    if (size > VC1_MAX_BITSTREAM_SIZE) {
        VXR_TRACE(VXR_TRACE_ERROR, WMV_SCOPE,
                  L"ParseFrame() - frame of %I64d bytes exceeds the record's room of %u bytes; refused",
                  static_cast<long long>(size), VC1_MAX_BITSTREAM_SIZE);
        return VXR_OUT_OF_RANGE;
    }
    // The record is allocated once and refilled for every later frame. A failed allocation is
    // retried on the next call.
    if (!m_pRecord) {
        m_pRecord.reset(new (std::nothrow) VXRVC1ParsedData);
        VXR_CHECK_RETURN_MSG(m_pRecord != nullptr, WMV_SCOPE, VXR_OUT_OF_MEMORY,
                             L"ParseFrame() - Failed to allocate the picture record");
    }
    const uint32_t size32 = static_cast<uint32_t>(size);
    m_picture.SecondField = 0;
    m_picture.FCM = 0;
    if (m_sequence.adv.PROFILE == 2) {
        // The advanced picture header from the first bit (the frame carries no start code).
        static const uint8_t kZero[4] = {0, 0, 0, 0};
        // An empty frame is read from four zero bytes, so the reader always has data.
        m_reader.Init(size32 ? pData : kZero, size32 ? size32 : sizeof(kZero));
        VC1ReadAdvancedPictureHeader(m_reader, m_sequence.adv, m_picture);
    } else {
        // The reader is set only when the simple/main layer will read bits, which happens only for
        // frames over 8 bytes.
        if (size32 > 8) {
            m_reader.Init(pData, size32);
        }
        ReadPictureLayerSimpleMain(size32);
    }

    VXRVC1ParsedData* p = m_pRecord.get();
    // Rounds up to a multiple of 128 and zero-fills the gap: 300 bytes give 384, with 84 zeros. An
    // empty frame gives 0.
    const uint32_t padded = (size32 + 127u) & ~127u;
    p->SliceCount = 1;
    // The count before incrementing, so the first record carries 0.
    p->PictureCount = m_pictureCount;
    p->SequenceBlock = m_sequence;
    p->PictureBlock = m_picture;
    if (size32) {
        std::memcpy(p->Bitstream, pData, size32);
    }
    std::memset(p->Bitstream + size32, 0, padded - size32);
    p->BitstreamSize = static_cast<int32_t>(padded);
    m_pictureCount++;
    m_bHasRecord = true;
    return VXR_OK;
}

void WMVStreamParser::CopyRecordTo(void* pDest) const {
    if (!m_bHasRecord || pDest == nullptr) {
        return;
    }
    const VXRVC1ParsedData* p = m_pRecord.get();
    uint8_t* dest = static_cast<uint8_t*>(pDest);
    // Copies the fields before Bitstream plus only the used part of it. BitstreamSize is then
    // written on its own, since it may fall outside that range.
    std::memcpy(dest, p, offsetof(VXRVC1ParsedData, Bitstream) + static_cast<size_t>(p->BitstreamSize));
    std::memcpy(dest + offsetof(VXRVC1ParsedData, BitstreamSize), &p->BitstreamSize, sizeof(p->BitstreamSize));
}

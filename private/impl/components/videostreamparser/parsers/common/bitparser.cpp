/*
 * Implements the bit reader with one byte index and an 8-bit counter whose low three bits give the
 * offset of the next bit inside the byte at that index. GetBits takes the rest of a partly read
 * byte, then whole bytes, then the leading bits of the next byte. PeekBits wraps GetBits by saving
 * and restoring all three pieces of state. The byte-level calls move only the index. FindStartCode
 * first calls ResetBitOffset, so a half-read byte is dropped.
 */
#include "common/bitparser.h"

#include <cstring>

#include "vxr/check.h"

#define BITPARSER_SCOPE L"BitParser"

BitParser::BitParser() : m_nBitCount(0), m_pData(nullptr), m_nSize(0), m_nBytePos(0), m_bPastEnd(false) {}

void BitParser::Init(const uint8_t* pData, uint32_t size) {
    m_pData = pData;
    // A null buffer counts as empty whatever size is passed, so every read stops at a size check
    // before the pointer is used.
    m_nSize = pData != nullptr ? size : 0;
    m_nBitCount = 0;
    m_nBytePos = 0;
    m_bPastEnd = false;
}

uint32_t BitParser::GetBits(uint32_t n) {
    // A request above 32 bits is reported and cut to 32, the width of the result.
    if (n > 32) {
        VXR_ASSERT(false, BITPARSER_SCOPE);
        n = 32;
    }
    // The counter wraps at 256, which is a multiple of 8, so its low three bits stay the true
    // offset.
    const uint32_t s = m_nBitCount & 7u;
    uint32_t value = 0;
    uint32_t c = 0;

    // The rest of a partly read byte.
    if (s != 0 && n != 0) {
        // c is the number of bits taken from this byte: all n when they fit before its end, else
        // its 8 - s remaining bits. For example, s = 3 and n = 10 give c = 5.
        c = (n < 8 - s) ? n : 8 - s;
        if (m_nBytePos >= m_nSize) {
            m_bPastEnd = true;
        }
        // Shifting left by s and casting to 8 bits drops the bits already read, and the right
        // shift keeps the top c bits; with s = 3 and c = 5 this gives the byte's low five bits.
        const uint8_t shifted = static_cast<uint8_t>(ByteAt(m_nBytePos) << s);
        value = static_cast<uint32_t>(shifted) >> (8 - c);
        // The index advances only when the byte is used up; with n < 8 - s the next call resumes
        // inside the same byte.
        if (n >= 8 - s && m_nBytePos < m_nSize) {
            m_nBytePos++;
        }
    }

    // Whole bytes.
    const uint32_t e = (n - c) & 7u;
    // Continuing s = 3, n = 10: e = 5 and w = 0, so no whole byte is read and five bits come from
    // the next byte.
    const uint32_t w = (n - c - e) / 8;
    for (uint32_t i = 0; i < w; i++) {
        if (m_nBytePos >= m_nSize) {
            // Missing bytes read as zeros.
            m_bPastEnd = true;
            // The 64-bit shift handles w - i = 4 (32 bits), which a 32-bit shift cannot.
            value = static_cast<uint32_t>((static_cast<uint64_t>(value) << (8 * (w - i))) & 0xFFFFFFFFu);
            break;
        }
        value = static_cast<uint32_t>((static_cast<uint64_t>(value) << 8) | m_pData[m_nBytePos]);
        m_nBytePos++;
    }

    // The leading bits of the next byte; the index stays on it.
    if (e != 0) {
        if (m_nBytePos >= m_nSize) {
            m_bPastEnd = true;
        }
        value = (value << e) | (static_cast<uint32_t>(ByteAt(m_nBytePos)) >> (8 - e));
    }

    // The counter adds n even past the end, so the offset stays in step: (3 + 10) & 7 = 5, the
    // five bits already taken from the byte now at the index.
    m_nBitCount = static_cast<uint8_t>(m_nBitCount + n);
    return value;
}

uint32_t BitParser::PeekBits(uint32_t n) {
    const uint32_t pos = m_nBytePos;
    const uint8_t count = m_nBitCount;
    // Restoring the flag keeps a look-ahead past the end from marking the data as truncated.
    const bool pastEnd = m_bPastEnd;
    const uint32_t value = GetBits(n);
    m_nBytePos = pos;
    m_nBitCount = count;
    m_bPastEnd = pastEnd;
    return value;
}

bool BitParser::IsEOF() {
    if (m_nSize == 0) {
        VXR_ASSERT(false, BITPARSER_SCOPE);
        return true;
    }
    return m_nBytePos >= m_nSize;
}

uint32_t BitParser::GetPosition(bool inBits) {
    if (m_nSize == 0) {
        VXR_ASSERT(false, BITPARSER_SCOPE);
        return 0;
    }
    return inBits ? m_nBitCount : m_nBytePos;
}

bool BitParser::Seek(int32_t offset, bool relative) {
    if (m_nSize == 0) {
        VXR_ASSERT(false, BITPARSER_SCOPE);
        return false;
    }
    // 64-bit arithmetic keeps the index plus the offset from wrapping. The size itself is an
    // allowed target, the end of the data.
    int64_t target = relative ? static_cast<int64_t>(m_nBytePos) + offset : offset;
    if (target < 0 || target > static_cast<int64_t>(m_nSize)) {
        VXR_ASSERT_MSG(false, BITPARSER_SCOPE, L"Seek() target %I64d outside the data (size %u)",
                       static_cast<long long>(target), m_nSize);
        target = target < 0 ? 0 : m_nSize;
    }
    m_nBytePos = static_cast<uint32_t>(target);
    return false;
}

uint32_t BitParser::FindStartCode(bool peek) {
    // The offset bits become zero here, and the whole-byte moves below keep them zero, so reading
    // resumes on a byte boundary.
    ResetBitOffset();
    // Every window of four bytes, the last one included.
    while (m_nSize >= 4 && m_nBytePos <= m_nSize - 4) {
        const uint8_t* p = m_pData + m_nBytePos;
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            const uint32_t code = 0x00000100u | p[3];
            if (!peek) {
                m_nBytePos += 4;
            }
            return code;
        }
        m_nBytePos++;
    }
    if (!peek) {
        m_nBytePos = m_nSize;
    }
    return 0;
}

void BitParser::ResetBitOffset() { m_nBitCount = static_cast<uint8_t>(m_nBytePos * 8); }

uint8_t BitParser::ReadByte() {
    if (IsEOF()) {
        VXR_ASSERT(false, BITPARSER_SCOPE);
        m_bPastEnd = true;
        return 0;
    }
    // Only the index moves; the bit counter keeps its value.
    return m_pData[m_nBytePos++];
}

uint32_t BitParser::ReadRemaining(void* pDest) {
    if (m_nBytePos >= m_nSize) {
        m_nBytePos = m_nSize;
        return 0;
    }
    const uint32_t count = m_nSize - m_nBytePos;
    std::memcpy(pDest, m_pData + m_nBytePos, count);
    m_nBytePos = m_nSize;
    return count;
}

uint32_t BitParser::CopyRange(void* pDest, uint32_t from, uint32_t to) {
    if (to > m_nSize || to < from) {
        return 0;
    }
    // An empty range skips memcpy entirely.
    if (to > from) {
        std::memcpy(pDest, m_pData + from, to - from);
    }
    return to - from;
}

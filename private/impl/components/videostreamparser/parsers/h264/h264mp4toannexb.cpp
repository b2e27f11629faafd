/*
 * Converts H.264 samples from length-prefixed NAL units into an Annex B byte stream.
 * ProcessExtradata must run first. It turns the configuration record's SPS and PPS lists into one
 * start-code-prefixed block and records the length-field width, or it keeps an Annex B block as
 * given. Convert then walks each sample's length fields and passes every unit to AppendNalUnit,
 * which grows one reusable output buffer. The parameter-set block is put in front of the first
 * slice or SEI unit once, and is not inserted again until extra data is installed anew.
 */
#include "h264/h264mp4toannexb.h"

#include <cstdlib>
#include <cstring>

#include "h264/h264trace.h"

namespace {
// Zero bytes kept behind each parameter-set block; they are allocated and zeroed but not counted
// in its size.
const uint32_t kPadding = 8;
const uint32_t kMaxBlock = 2147483639u;  // block plus padding stay within 2^31 - 1
// AppendNalUnit also uses the last three of these bytes as the short start code.
const uint8_t kStartCode4[4] = {0, 0, 0, 1};
}  // namespace

H264Mp4ToAnnexB::H264Mp4ToAnnexB()
    : m_nNalLengthSize(0),
      m_bInsertParameterSets(0),
      m_pExtraData(nullptr),
      m_nExtraDataSize(0),
      m_pOutput(nullptr),
      m_nOutputCapacity(0) {}

// Both buffers come from malloc or realloc, so free is the matching release; free of null does
// nothing.
H264Mp4ToAnnexB::~H264Mp4ToAnnexB() {
    free(m_pExtraData);
    free(m_pOutput);
}

// The new block is built aside and swapped in only at the end, so on every rejection or allocation
// failure the old extra data, length size and insert flag stay as they were.
int H264Mp4ToAnnexB::ProcessExtradata(const uint8_t* pData, uint32_t size) {
    if (pData == nullptr || size < 4) {
        return 1;
    }
    // A configuration record begins with version byte 1, so anything else that starts with 00 00
    // 00 01 is taken as Annex B. This path leaves m_nNalLengthSize as it was.
    if (pData[0] != 1 && memcmp(pData, kStartCode4, 4) == 0) {
        // Already an Annex B parameter-set block: keep a copy as it is.
        uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(size) + kPadding));
        if (copy == nullptr) {
            return -1;
        }
        memcpy(copy, pData, size);
        memset(copy + size, 0, kPadding);
        free(m_pExtraData);
        m_pExtraData = copy;
        m_nExtraDataSize = size;
        m_bInsertParameterSets = 1;
        return 0;
    }
    // A record needs the five fixed bytes plus the SPS count byte.
    if (size < 6) {
        return 1;
    }
    // The low two bits of byte 4 hold the length-field size minus one: 0 gives 1, 1 gives 2 and 3
    // gives 4; a three-byte length is rejected.
    const uint8_t lengthSize = static_cast<uint8_t>((pData[4] & 3) + 1);
    if (lengthSize == 3) {
        return 1;
    }

    uint8_t* block = nullptr;
    uint64_t blockSize = 0;
    // Byte 5 holds the SPS count. Each list is a count byte followed by units, each with a 16-bit
    // big-endian size and its payload.
    uint32_t pos = 5;
    uint32_t spsCount = 0;
    uint32_t ppsCount = 0;
    bool failed = false;
    bool outOfMemory = false;
    for (int list = 0; list < 2 && !failed; ++list) {
        // The SPS count shares its byte with reserved bits; the PPS count uses all 8 bits.
        if (pos >= size) {
            failed = true;
            break;
        }
        // For example, a count byte of 0xE1 gives one SPS.
        const uint32_t count = (list == 0) ? (pData[pos] & 0x1Fu) : pData[pos];
        ++pos;
        (list == 0 ? spsCount : ppsCount) = count;
        for (uint32_t i = 0; i < count; ++i) {
            // The 64-bit sums keep pos + 2 and pos + unitSize from wrapping before they are
            // compared with size.
            if (static_cast<uint64_t>(pos) + 2 > size) {
                failed = true;
                break;
            }
            const uint32_t unitSize = (static_cast<uint32_t>(pData[pos]) << 8) | pData[pos + 1];
            pos += 2;
            if (static_cast<uint64_t>(pos) + unitSize > size) {
                failed = true;
                break;
            }
            // Each unit adds a four-byte start code. Example: a 25-byte SPS and then a 4-byte PPS
            // give block sizes 29 and then 37.
            const uint64_t newSize = blockSize + 4 + unitSize;
            if (newSize > kMaxBlock) {
                failed = true;
                break;
            }
            // realloc of null acts as malloc, so the first unit needs no special case. On failure
            // the old block is still owned and is freed below.
            uint8_t* grown = static_cast<uint8_t*>(realloc(block, static_cast<size_t>(newSize + kPadding)));
            if (grown == nullptr) {
                failed = true;
                outOfMemory = true;
                break;
            }
            block = grown;
            memcpy(block + blockSize, kStartCode4, 4);
            memcpy(block + blockSize + 4, pData + pos, unitSize);
            blockSize = newSize;
            pos += unitSize;
        }
    }
    // A truncated or oversized record returns 1 and an allocation failure returns -1; the stored
    // state is not touched in either case.
    if (failed) {
        free(block);
        return outOfMemory ? -1 : 1;
    }
    // block stays null when both counts are zero. The extra data is then null with size 0, and
    // Convert passes samples through.
    if (block != nullptr) {
        memset(block + blockSize, 0, kPadding);
    }
    // Missing sets only produce a warning; the record is still installed.
    if (spsCount == 0) {
        H264_TRACE_ERROR(
            L"H264Mp4ToAnnexB", L"%hs",
            "ProcessExtradata() - Warning: SPS NALU missing or invalid. The resulting stream may not play. ");
    }
    if (ppsCount == 0) {
        H264_TRACE_ERROR(
            L"H264Mp4ToAnnexB", L"%hs",
            "ProcessExtradata() - Warning: PPS NALU missing or invalid. The resulting stream may not play. ");
    }
    // The old extra data is freed only once the new block is complete.
    free(m_pExtraData);
    m_pExtraData = block;
    m_nExtraDataSize = static_cast<uint32_t>(blockSize);
    m_nNalLengthSize = lengthSize;
    m_bInsertParameterSets = 1;
    return 0;
}

// Writes the block, then the start code, then the payload at *pOutSize, and advances *pOutSize.
// The first unit of a sample gets four start-code bytes and later units get three. Example: offset
// 0, a 37-byte block and a 100-byte payload give 141; a following 20-byte unit gives 141 + 3 + 20
// = 164.
int H264Mp4ToAnnexB::AppendNalUnit(uint32_t* pOutSize, const uint8_t* pBlock, uint32_t blockSize,
                                   const uint8_t* pPayload, uint32_t length) {
    const uint32_t offset = *pOutSize;
    const uint32_t startCodeLength = (offset == 0) ? 4 : 3;
    const uint64_t newSize = static_cast<uint64_t>(offset) + blockSize + startCodeLength + length;
    // Returns 0 here instead of letting the 32-bit size wrap.
    if (newSize > 0xFFFFFFFFull) {
        return 0;
    }
    // Capacity only grows and the buffer is kept between samples, so later samples of the same
    // size need no realloc. On failure m_pOutput stays as it was.
    if (newSize > m_nOutputCapacity) {
        uint8_t* grown = static_cast<uint8_t*>(realloc(m_pOutput, static_cast<size_t>(newSize)));
        if (grown == nullptr) {
            return -1;
        }
        m_pOutput = grown;
        m_nOutputCapacity = static_cast<uint32_t>(newSize);
    }
    uint8_t* p = m_pOutput + offset;
    if (pBlock != nullptr && blockSize != 0) {
        memcpy(p, pBlock, blockSize);
        p += blockSize;
    }
    // kStartCode4 + 1 gives 00 00 01 when three bytes are wanted.
    memcpy(p, kStartCode4 + (4 - startCodeLength), startCodeLength);
    p += startCodeLength;
    memcpy(p, pPayload, length);
    *pOutSize = static_cast<uint32_t>(newSize);
    return 1;
}

// Reads each length field of m_nNalLengthSize bytes big-endian, checks that the unit fits inside
// the sample, and appends the unit. All conversion state except the output buffer and the insert
// flag is local to one call.
int H264Mp4ToAnnexB::Convert(uint8_t** ppOut, uint32_t* pOutSize, const uint8_t* pIn, uint32_t inSize) {
    // The input is passed through when it already starts with a start code, or when no usable
    // configuration record is installed: no block, a block under 6 bytes, or no length size.
    if ((inSize > 4 && memcmp(pIn, kStartCode4, 4) == 0) || m_pExtraData == nullptr || m_nExtraDataSize < 6 ||
        m_nNalLengthSize == 0) {
        *ppOut = const_cast<uint8_t*>(pIn);
        *pOutSize = inSize;
        return 0;
    }
    *ppOut = nullptr;
    *pOutSize = 0;
    // consumed is 64-bit, so consumed + length cannot wrap for any 32-bit length.
    uint32_t written = 0;
    uint64_t consumed = 0;
    while (consumed < inSize) {
        // A truncated length field or unit ends the call with 0 and *ppOut null; output written so
        // far is not returned.
        if (consumed + m_nNalLengthSize > inSize) {
            return 0;
        }
        const uint8_t* p = pIn + consumed;
        uint32_t length = 0;
        for (uint32_t i = 0; i < m_nNalLengthSize; ++i) {
            length = (length << 8) | p[i];
        }
        consumed += m_nNalLengthSize;
        if (m_nNalLengthSize == 4 && (length & 0x80000000u) != 0) {
            return 0;  // a negative 32-bit length
        }
        if (consumed + length > inSize) {
            return 0;
        }
        if (length == 0) {
            continue;  // an empty unit carries no type byte and nothing to convert
        }
        const uint8_t* payload = pIn + consumed;
        const int type = payload[0] & 0x1F;
        // A type-0 unit stops the walk, and the units appended before it are returned with 1.
        if (type == 0) {
            break;
        }
        int appended;
        // Parameter sets go only before a non-IDR slice (1), an IDR slice (5) or an SEI (6). The
        // flag is cleared once that append succeeds, so later samples get none until
        // ProcessExtradata runs again.
        if (m_bInsertParameterSets && (type == 1 || type == 5 || type == 6)) {
            appended = AppendNalUnit(&written, m_pExtraData, m_nExtraDataSize, payload, length);
            if (appended > 0) {
                m_bInsertParameterSets = 0;
            }
        } else {
            appended = AppendNalUnit(&written, nullptr, 0, payload, length);
        }
        // 0 (output over 4 GiB) or -1 (no memory) is returned as it is, with *ppOut still null.
        if (appended <= 0) {
            return appended;
        }
        consumed += length;
    }
    *ppOut = m_pOutput;
    *pOutSize = written;
    return 1;
}

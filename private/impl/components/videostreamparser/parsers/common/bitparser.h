// Bit reader over a byte buffer in memory, most significant bit of each byte first.
//
// The common reading layer of the stream parser engines. A plain value class: it never
// owns the buffer it reads (the buffer must stay valid and unchanged while the reader is
// used) and allocates nothing.
//
// Reading never touches memory outside the buffer: bits at or beyond the end read as
// zeros, and the reader remembers that it was asked for them (ReadPastEnd()), so that an
// engine can tell a truncated header from a complete one. Init clears that flag.
#pragma once

#include <cstdint>

class BitParser {
public:
    BitParser();

    // Starts reading at the first bit of the buffer. Called again for every new buffer.
    void Init(const uint8_t* pData, uint32_t size);

    // Reads and consumes the next n bits (0 <= n <= 32), right-aligned, the first bit read
    // being the most significant. Bits beyond the end of the data read as 0.
    uint32_t GetBits(uint32_t n);
    // What GetBits(n) would return; position and the past-end flag stay as they were.
    uint32_t PeekBits(uint32_t n);

    // The byte index equals the size (a reader never initialised reports a failed check and
    // answers true).
    bool IsEOF();
    // True once a read wanted bits or bytes beyond the end of the data (since Init).
    bool ReadPastEnd() const { return m_bPastEnd; }

    // The byte index, or with inBits the bit counter (bits consumed, modulo 256).
    uint32_t GetPosition(bool inBits);
    // Moves the byte index to offset, or by offset when relative; the bit counter is not
    // changed. A target outside the data is reported and clamped to it. Returns false.
    bool Seek(int32_t offset, bool relative);

    // Searches forward, byte by byte, for the prefix 00 00 01 and returns the four bytes
    // that begin with it as 0x000001xx, or 0 when there is none. Every position where four
    // bytes fit is examined, the last four bytes of the data included. Without peek the
    // reader ends just after the start code (at the end of the data when none is found);
    // with peek it ends on the start code's first byte (where the scan stopped when none).
    uint32_t FindStartCode(bool peek);

    // Drops a partly read byte: reading resumes at the first bit of the byte at the index.
    void ResetBitOffset();

    // The byte at the index; the index advances by one. At the end: reported, 0, no move.
    uint8_t ReadByte();
    uint32_t GetSize() const { return m_nSize; }

    // Copies the bytes from the index to the end into pDest, moves the index to the end and
    // returns the count. pDest must hold GetSize() - GetPosition(false) bytes.
    uint32_t ReadRemaining(void* pDest);
    // Copies the bytes [from, to) into pDest and returns to - from; 0 and nothing copied
    // when to > size or to < from. The index does not move.
    uint32_t CopyRange(void* pDest, uint32_t from, uint32_t to);

private:
    uint8_t ByteAt(uint32_t index) const { return index < m_nSize ? m_pData[index] : 0; }

    uint8_t m_nBitCount;       // bits consumed modulo 256; low three bits = bit offset
    const uint8_t* m_pData;    // borrowed
    uint32_t m_nSize;          // 0: never initialised
    uint32_t m_nBytePos;       // byte holding the next unread bit
    bool m_bPastEnd;           // a read ran beyond the end since Init
};

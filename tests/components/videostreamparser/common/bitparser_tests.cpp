/*
 * Checks the byte-buffer bit reader against fixed examples, a bit-by-bit reference and table
 * cases. The reader reads MSB first and returns zeros past the end. Reading beyond the data sets a
 * past-end flag that peeks never set and Init clears. Start-code search, seeks, byte reads and
 * range copies are checked for where they leave the position and for the error traces on bad
 * input. A final test ties the bit writer's output to what the reader reads back.
 */
#include "common/bitparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/bitwriter.h"
#include "support/tracecapture.h"

namespace {

using vxr::test::BitWriter;
using vxr::test::TraceCapture;

// Reference: the bits of a buffer one by one, zeros beyond the end.
uint32_t ReferenceBits(const std::vector<uint8_t>& data, size_t bitPos, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; i++) {
        const size_t b = bitPos + i;
        // Bit b sits in byte b/8, counted from the most significant bit: bit 9 is (data[1] >> 6) &
        // 1. Any byte index at or beyond size yields 0.
        const uint32_t bit = b / 8 < data.size() ? (data[b / 8] >> (7 - b % 8)) & 1u : 0u;
        v = (v << 1) | bit;
    }
    return v;
}

TEST(BitParser, GetBitsExamples) {
    const uint8_t a[] = {0x12, 0x34, 0x56};
    BitParser r;
    r.Init(a, sizeof(a));
    EXPECT_EQ(r.GetBits(4), 0x1u);
    EXPECT_EQ(r.GetBits(12), 0x234u);
    // Sixteen bits have been read, so the byte position is 2 and the bit position lies on a byte
    // boundary.
    EXPECT_EQ(r.GetPosition(false), 2u);
    EXPECT_EQ(r.GetPosition(true) & 7u, 0u);

    const uint8_t b[] = {0xA5};
    r.Init(b, 1);
    // 0xA5 is 10100101: the first three bits 101 give 5, the last five 00101 give 5, and the data
    // is used up without passing its end.
    EXPECT_EQ(r.GetBits(3), 5u);
    EXPECT_EQ(r.GetBits(5), 5u);
    EXPECT_TRUE(r.IsEOF());
    EXPECT_FALSE(r.ReadPastEnd());
}

TEST(BitParser, GetBitsZeroAndThirtyTwo) {
    const uint8_t a[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    BitParser r;
    r.Init(a, sizeof(a));
    EXPECT_EQ(r.GetBits(0), 0u);
    EXPECT_EQ(r.GetPosition(false), 0u);
    EXPECT_EQ(r.GetPosition(true), 0u);
    EXPECT_EQ(r.GetBits(32), 0xDEADBEEFu);
    EXPECT_EQ(r.GetPosition(false), 4u);
    // 32 bits from an unaligned position.
    r.Init(a, sizeof(a));
    r.GetBits(4);
    // Starting at bit 4 of DE AD BE EF 01, the 32 bits are EADBEEF followed by the high nibble 0
    // of 0x01.
    EXPECT_EQ(r.GetBits(32), 0xEADBEEF0u);
    EXPECT_EQ(r.GetBits(4), 0x1u);
    EXPECT_TRUE(r.IsEOF());
}

// Random sequences of reads of every width agree with a bit-by-bit reference, across byte
// boundaries and past the end of the data.
TEST(BitParser, GetBitsMatchesReferenceAtEveryOffset) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; round++) {
        std::vector<uint8_t> data(1 + rng() % 12);
        for (auto& byte : data) byte = static_cast<uint8_t>(rng());
        BitParser r;
        r.Init(data.data(), static_cast<uint32_t>(data.size()));
        size_t pos = 0;
        // Reads run up to 40 bits past the end, so zero padding and the flag are exercised.
        while (pos < data.size() * 8 + 40) {
            const unsigned n = rng() % 33;
            if (rng() % 4 == 0) {
                EXPECT_EQ(r.PeekBits(n), ReferenceBits(data, pos, n));
            }
            ASSERT_EQ(r.GetBits(n), ReferenceBits(data, pos, n)) << "round " << round << " bit " << pos << " n " << n;
            pos += n;
            // The byte position stops at the data size however far past the end the reads go.
            EXPECT_EQ(r.GetPosition(false), std::min(pos / 8, data.size()));
            // Ending exactly on the last bit is not past the end; only a further bit sets the
            // flag.
            EXPECT_EQ(r.ReadPastEnd(), pos > data.size() * 8);
        }
        EXPECT_TRUE(r.IsEOF());
    }
}

TEST(BitParser, PeekLeavesPositionAndFlag) {
    const uint8_t a[] = {0x12, 0x34, 0x56, 0x78};
    BitParser r;
    r.Init(a, sizeof(a));
    r.GetBits(3);
    const uint32_t bits = r.GetPosition(true);
    // After three bits of 00010010 00110100 01010110 01111000, the next 24 bits are 1001 0001 1010
    // 0010 1011 0011, which is 0x91A2B3.
    EXPECT_EQ(r.PeekBits(24), 0x91A2B3u);
    EXPECT_EQ(r.GetPosition(true), bits);
    EXPECT_EQ(r.GetPosition(false), 0u);
    EXPECT_EQ(r.GetBits(24), 0x91A2B3u);

    // A peek beyond the end reads zeros and does not mark the reader.
    EXPECT_EQ(r.PeekBits(16), 0xC000u);
    EXPECT_FALSE(r.ReadPastEnd());
}

TEST(BitParser, ReadingPastTheEndYieldsZerosAndTheFlag) {
    const uint8_t a[] = {0xFF, 0xFF};
    BitParser r;
    r.Init(a, sizeof(a));
    EXPECT_EQ(r.GetBits(12), 0xFFFu);
    // Four ones remain, then eight zero bits from past the end: 0xF00.
    EXPECT_EQ(r.GetBits(12), 0xF00u);
    EXPECT_TRUE(r.ReadPastEnd());
    EXPECT_TRUE(r.IsEOF());
    EXPECT_EQ(r.GetPosition(false), 2u);
    EXPECT_EQ(r.GetBits(32), 0u);
    EXPECT_EQ(r.GetPosition(false), 2u);
    // A fresh buffer clears the flag.
    r.Init(a, sizeof(a));
    EXPECT_FALSE(r.ReadPastEnd());
}

// A table row: the input, the peek argument, the expected code (0 when none is found) and the
// expected byte position afterwards.
struct StartCodeCase {
    std::vector<uint8_t> data;
    bool peek;
    uint32_t code;
    uint32_t index;
};

// Without peek, the position lands after the four-byte code; with peek, it lands on the first 00
// of the prefix.
TEST(BitParser, FindStartCodeTable) {
    const StartCodeCase cases[] = {
        {{0x00, 0x00, 0x01, 0xB3, 0x0A}, false, 0x1B3, 4},
        {{0x00, 0x00, 0x01, 0xB3, 0x0A}, true, 0x1B3, 0},
        {{0x47, 0x00, 0x00, 0x01, 0xB6, 0x00, 0x00}, true, 0x1B6, 1},
        {{0x47, 0x00, 0x00, 0x01, 0xB6, 0x00, 0x00}, false, 0x1B6, 5},
        // A start code on the last four bytes is found.
        {{0x12, 0x34, 0x00, 0x00, 0x01, 0xB7}, false, 0x1B7, 6},
        {{0x12, 0x34, 0x00, 0x00, 0x01, 0xB7}, true, 0x1B7, 2},
        {{0x00, 0x00, 0x01, 0x00}, false, 0x100, 4},
        // Nothing: without peek the reader ends at the end of the data.
        {{0x12, 0x00, 0x00, 0x02, 0x00, 0x00}, false, 0, 6},
        {{0x00, 0x00, 0x01}, false, 0, 3},
        {{0x00}, false, 0, 1},
        // Four zero bytes then 01: the prefix is the last three bytes of the window.
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x09}, false, 0x109, 6},
    };
    for (const StartCodeCase& c : cases) {
        BitParser r;
        r.Init(c.data.data(), static_cast<uint32_t>(c.data.size()));
        EXPECT_EQ(r.FindStartCode(c.peek), c.code);
        EXPECT_EQ(r.GetPosition(false), c.index);
        EXPECT_FALSE(r.ReadPastEnd());
    }
}

TEST(BitParser, FindStartCodeAtEveryOffset) {
    for (size_t size = 4; size <= 12; size++) {
        for (size_t at = 0; at + 4 <= size; at++) {
            // The 0xFF filler cannot form a 00 00 01 prefix, so the planted code is the only
            // match.
            std::vector<uint8_t> data(size, 0xFF);
            data[at] = 0;
            data[at + 1] = 0;
            data[at + 2] = 1;
            data[at + 3] = 0xB8;
            BitParser r;
            r.Init(data.data(), static_cast<uint32_t>(size));
            EXPECT_EQ(r.FindStartCode(true), 0x1B8u) << size << " " << at;
            EXPECT_EQ(r.GetPosition(false), at);
            EXPECT_EQ(r.FindStartCode(false), 0x1B8u);
            EXPECT_EQ(r.GetPosition(false), at + 4);
            // A second search after the consumed code finds nothing and leaves the reader at the
            // end.
            EXPECT_EQ(r.FindStartCode(false), 0u);
            EXPECT_TRUE(r.IsEOF());
        }
    }
}

TEST(BitParser, FindStartCodeRescansAPartlyReadByte) {
    const uint8_t a[] = {0x00, 0x00, 0x01, 0xB5, 0x80};
    BitParser r;
    r.Init(a, sizeof(a));
    r.GetBits(3);
    // The search still matches the prefix in byte 0 even though three of its bits have been read.
    EXPECT_EQ(r.FindStartCode(false), 0x1B5u);
    EXPECT_EQ(r.GetBits(1), 1u);  // reading resumes at the first bit of the byte after it
}

TEST(BitParser, SeekBackOverAConsumedStartCode) {
    const uint8_t a[] = {0x11, 0x00, 0x00, 0x01, 0xB2, 0x22};
    BitParser r;
    r.Init(a, sizeof(a));
    EXPECT_EQ(r.FindStartCode(false), 0x1B2u);
    // With true the offset is relative, so 5 - 4 gives byte 1; the test expects false here.
    EXPECT_FALSE(r.Seek(-4, true));
    EXPECT_EQ(r.GetPosition(false), 1u);
    // With false the offset is absolute, placing the reader on byte 5.
    r.Seek(5, false);
    EXPECT_EQ(r.ReadByte(), 0x22);
}

TEST(BitParser, SeekOutsideTheDataIsReportedAndClamped) {
    TraceCapture trace;
    const uint8_t a[] = {1, 2, 3};
    BitParser r;
    r.Init(a, sizeof(a));
    // Both seeks fall outside the data: -4 relative to 0 and absolute 10 in a 3-byte buffer. Each
    // is clamped and traced as one error.
    r.Seek(-4, true);
    EXPECT_EQ(r.GetPosition(false), 0u);
    r.Seek(10, false);
    EXPECT_EQ(r.GetPosition(false), 3u);
    EXPECT_TRUE(r.IsEOF());
    EXPECT_EQ(trace.Errors(L"BitParser"), 2u);
}

TEST(BitParser, ReadByteAndCopies) {
    const uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    BitParser r;
    r.Init(a, sizeof(a));
    EXPECT_EQ(r.ReadByte(), 1);
    EXPECT_EQ(r.GetSize(), 12u);

    uint8_t out[16] = {};
    // The copy covers bytes [2, 5), values 3, 4 and 5, and leaves the read position at 1.
    EXPECT_EQ(r.CopyRange(out, 2, 5), 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(r.GetPosition(false), 1u);
    // The three calls cover an end before the start, an end beyond the size and an empty range;
    // each copies nothing.
    EXPECT_EQ(r.CopyRange(out, 10, 8), 0u);
    EXPECT_EQ(r.CopyRange(out, 0, 13), 0u);
    EXPECT_EQ(r.CopyRange(out, 12, 12), 0u);

    r.Init(a, sizeof(a));
    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(r.ReadRemaining(out), 12u);
    EXPECT_EQ(std::memcmp(out, a, 12), 0);
    EXPECT_TRUE(r.IsEOF());
    EXPECT_EQ(r.ReadRemaining(out), 0u);
}

TEST(BitParser, ReadByteAtTheEndIsReported) {
    TraceCapture trace;
    const uint8_t a[] = {7};
    BitParser r;
    r.Init(a, 1);
    EXPECT_EQ(r.ReadByte(), 7);
    // Reading at the end returns 0, does not move the position, sets the flag and traces one
    // error.
    EXPECT_EQ(r.ReadByte(), 0);
    EXPECT_EQ(r.GetPosition(false), 1u);
    EXPECT_TRUE(r.ReadPastEnd());
    EXPECT_EQ(trace.Errors(L"BitParser"), 1u);
}

TEST(BitParser, UninitialisedReaderReportsAndStaysSafe) {
    TraceCapture trace;
    BitParser r;
    EXPECT_TRUE(r.IsEOF());
    EXPECT_EQ(r.GetPosition(false), 0u);
    EXPECT_EQ(r.ReadByte(), 0);
    EXPECT_EQ(r.GetBits(8), 0u);
    EXPECT_EQ(r.FindStartCode(false), 0u);
    EXPECT_GE(trace.Errors(L"BitParser"), 3u);
    EXPECT_GE(trace.Count(L"Assertion failed:false"), 1u);

    // An empty buffer is the same state.
    const uint8_t a[] = {0};
    // An empty buffer leaves the reader as if it had never been initialised, so IsEOF traces an
    // error again.
    r.Init(a, 0);
    trace.Clear();
    EXPECT_TRUE(r.IsEOF());
    EXPECT_EQ(trace.Errors(L"BitParser"), 1u);
}

TEST(BitWriter, WritesWhatTheReaderReads) {
    BitWriter w;
    // The writer builds 3+1+1+7+5+5 = 22 bits, pads to 24 with zeros, then writes the start code
    // 00 00 01 B3 and 12 more bits.
    w.Bits(5, 3).Bit(1).UE(0).UE(7).SE(-3).SE(2).AlignZero().StartCode(0xB3).Bits(0xABC, 12);
    const std::vector<uint8_t>& d = w.Data();
    BitParser r;
    r.Init(d.data(), static_cast<uint32_t>(d.size()));
    EXPECT_EQ(r.GetBits(3), 5u);
    EXPECT_EQ(r.GetBits(1), 1u);
    EXPECT_EQ(r.GetBits(1), 1u);     // ue(0) = 1
    // 7 + 1 is 8 = 1000, four bits, so three leading zeros come before it.
    EXPECT_EQ(r.GetBits(7), 0x08u);  // ue(7) = 0001000
    EXPECT_EQ(r.GetBits(5), 0x07u);  // se(-3) = ue(6) = 00111
    EXPECT_EQ(r.GetBits(5), 0x04u);  // se(2) = ue(3) = 00100
    EXPECT_EQ(r.FindStartCode(false), 0x1B3u);
    EXPECT_EQ(r.GetBits(12), 0xABCu);
}

}  // namespace
